// TVXWia: the connection to the machine's image acquisition devices (scanners, through
// SANE on this platform). It keeps the list of devices and reports changes of it to its
// owner as device events: an item created (a device came), an item deleted (a device
// went), and the tree updated, each through OnItemsTreeUpdated with the kind in
// LastEventKind. SANE announces no devices that come or go, so while a handler listens
// the list is read again on a timer of the main thread and compared with the last one;
// the events thus always arrive on the main thread. UpdateDeviceList looks at once.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "classes.h"
#include "scanner.h"
#include "vxbitmap.h"

// Device event kinds.
constexpr uint8_t VXWiaEventTreeUpdated = 1, VXWiaEventItemCreated = 2, VXWiaEventItemDeleted = 3;

class TTimer;

class TVXWiaDeviceInfo : public TObject {
 public:
  TScannerDevice Device;
};

using TVXWiaProgressEvent = std::function<bool(int32_t Percent)>;

class TVXWia : public TObject {
 public:
  explicit TVXWia(TComponent* AOwner);
  ~TVXWia() override;

  // False when the device service cannot start: no devices and no events then.
  bool GetConnected() const { return FConnected; }
  TComponent* GetOwner() const { return FOwner; }
  const std::vector<std::unique_ptr<TVXWiaDeviceInfo>>& GetDeviceList() const { return FDevices; }
  void ClearDeviceList();
  // Reads the devices again and reports what changed.
  void UpdateDeviceList();
  // Takes Devices as the new list and reports what changed: one created or deleted
  // event per device that came or went, then a tree update when anything did.
  void ApplyDeviceList(const std::vector<TScannerDevice>& Devices);
  // The device service's callback: stores the kind and tells the owner.
  void ImageEventCallback(uint8_t Kind);

  const TNotifyEvent& GetOnItemsTreeUpdated() const { return FOnItemsTreeUpdated; }
  // A handler starts the watch for devices that come and go (when the device service
  // runs); an empty one stops it.
  void SetOnItemsTreeUpdated(TNotifyEvent Handler);
  bool IsWatching() const;
  // Milliseconds between two looks at the device list while watching.
  uint32_t GetWatchInterval() const { return FWatchInterval; }
  void SetWatchInterval(uint32_t Ms);
  // Where the device list is read; the scanner service's list when empty.
  std::function<std::vector<TScannerDevice>()> DeviceListSource;

  TVXWiaProgressEvent ProgressCallback;
  uint8_t LastEventKind = 0;
  // Transfer settings of an acquisition.
  bool TakePicture = true;
  bool DeleteTakenPicture = false;
  String SaveTransferBufferAs;
  int32_t TransferFormat = 0;
  int32_t CurrentDeviceIndex = 0;

 private:
  void UpdateWatch();

  TComponent* FOwner;
  bool FConnected = false;
  std::vector<std::unique_ptr<TVXWiaDeviceInfo>> FDevices;
  TNotifyEvent FOnItemsTreeUpdated;
  // Made on the first listener and kept (a handler may stop the watch from inside a
  // tick, while the timer is still delivering it).
  std::unique_ptr<TTimer> FWatchTimer;
  uint32_t FWatchInterval = 2000;
};
