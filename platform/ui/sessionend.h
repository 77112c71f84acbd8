// The end of the session as the program hears of it: a desktop sends its programs
// SIGTERM at logout, a terminal sends the program it started SIGINT at Ctrl+C and
// SIGHUP when it closes. While a TSessionEndSignal lives, each of these arrives as
// the thread message WM_ENDSESSION, on which the application closes its main form
// as its close button would and ends (TApplication::EndSession), so that its
// settings are written. A display that is gone arrives as the same message, from
// the window-system backend.
//
// SIGQUIT (Ctrl+\) keeps its default, the end with a core dump: it is the request
// for a picture of the process as it is, and the way out of a program whose loop
// no longer runs, which a message to that loop could not be.
#pragma once

#include <array>
#include <csignal>
#include <thread>

#include "abortrequest.h"

class TSessionEndSignal {
 public:
  // The signals taken over. SIGINT and SIGHUP that the program was started with
  // ignored (nohup, a background job of a script) stay ignored: whoever started
  // it asked that they do not end it.
  static constexpr std::array<int, 3> Signals{SIGTERM, SIGINT, SIGHUP};

  // Takes the signals over; one at a time.
  TSessionEndSignal();
  // Gives them their previous handling back, unless Ending was called.
  ~TSessionEndSignal();
  // The end has begun (the program's loop is over): from now on, to the end of the
  // process, the signals taken over are ignored, so that a second Ctrl+C or SIGTERM
  // cannot cut short what still closes (the windows, the library's units). They stay
  // ignored when this object goes.
  void Ending();
  TSessionEndSignal(const TSessionEndSignal&) = delete;
  TSessionEndSignal& operator=(const TSessionEndSignal&) = delete;

 private:
  // Raised with the message: work on the main thread (a save), which keeps the loop
  // from reading the message until it ends, ties its abort flag to it.
  TAbortRequest FRequest;
  // The handler only writes a byte into the pipe (all a signal handler may safely
  // do); a thread of ours reads it and posts the message.
  int FPipe[2] = {-1, -1};
  std::thread FWatch;
  std::array<struct sigaction, Signals.size()> FPrevious{};
  std::array<bool, Signals.size()> FTaken{};
  bool FEnding = false;
};

// The request that the end of the session raises while a TSessionEndSignal lives
// (nullptr while none does): long work on the main thread ties its abort flag to it,
// so that a signal or a lost display stops the work and the program can end.
TAbortRequest* SessionEndRequest();
// The display is gone (any thread): raises the request as a signal would.
void NoteDisplayGone();
