// What a view knows of a live video source. A source posts its new-frame and event
// messages to a view's window with its own address as the second parameter; the
// message may arrive after the source is gone. The view therefore trusts such an
// address only while the source is registered here, and asks it through this small
// interface whether its graph is connected. The video classes themselves live in
// the I/O library above the views.
#pragma once

class IVXVideoSource {
 public:
  // Whether the source's graph is connected (it may then deliver frames).
  virtual bool IsVideoConnected() const = 0;

 protected:
  ~IVXVideoSource() = default;
};

// A live source announces itself under the address its messages carry (Key).
void VXRegisterVideoSource(const void* Key, const IVXVideoSource* Source);
// Withdraws Key; once this returns no call into the source is running or will start.
// A source calls it first in its destructor.
void VXUnregisterVideoSource(const void* Key);
// True when Key names a registered source whose graph is connected; false for nil,
// for an address that was never registered and for one already withdrawn.
bool VXIsVideoSourceConnected(const void* Key);
