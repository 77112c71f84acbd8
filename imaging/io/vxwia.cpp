// The device list and its events over the platform's scanner access (see vxwia.h).
#include "vxwia.h"

#include <algorithm>

#include "extctrls.h"

// Fills the first list without raising events. If the scanner access fails to start, FConnected
// stays false, the list stays empty, and neither updates nor the watch do anything.
TVXWia::TVXWia(TComponent* AOwner) : FOwner(AOwner) {
  FConnected = ScannerInitialize();
  if (FConnected)
    for (const TScannerDevice& d : ScannerDevices()) {
      auto info = std::make_unique<TVXWiaDeviceInfo>();
      info->Device = d;
      FDevices.push_back(std::move(info));
    }
}

TVXWia::~TVXWia() {
  // The timer goes first because its handler captures this and rebuilds the list.
  FWatchTimer.reset();
  ClearDeviceList();
}

void TVXWia::ClearDeviceList() { FDevices.clear(); }

void TVXWia::UpdateDeviceList() {
  if (FConnected) ApplyDeviceList(DeviceListSource ? DeviceListSource() : ScannerDevices());
}

// Devices are matched by name alone. With A, B listed and B, C, D passed in, gone is 1 and came is
// 2, so the handler hears one deletion, two creations and one closing tree update. A device that
// keeps its name but changes otherwise is replaced silently.
void TVXWia::ApplyDeviceList(const std::vector<TScannerDevice>& Devices) {
  auto listed = [](const auto& List, const String& Name, auto NameOf) {
    return std::any_of(List.begin(), List.end(), [&](const auto& E) { return NameOf(E) == Name; });
  };
  auto nameOfInfo = [](const std::unique_ptr<TVXWiaDeviceInfo>& I) { return I->Device.Name; };
  auto nameOfDevice = [](const TScannerDevice& D) { return D.Name; };
  // Both counts need the old list, so they are taken before it is cleared.
  int32_t gone = 0, came = 0;
  for (const auto& old : FDevices)
    if (!listed(Devices, old->Device.Name, nameOfDevice)) ++gone;
  for (const TScannerDevice& d : Devices)
    if (!listed(FDevices, d.Name, nameOfInfo)) ++came;
  // The owner sees the new list when it hears of the change.
  FDevices.clear();
  // Entries are rebuilt even when nothing changed, so a pointer to an earlier entry does not
  // survive this call.
  for (const TScannerDevice& d : Devices) {
    auto info = std::make_unique<TVXWiaDeviceInfo>();
    info->Device = d;
    FDevices.push_back(std::move(info));
  }
  for (int32_t i = 0; i < gone; ++i) ImageEventCallback(VXWiaEventItemDeleted);
  for (int32_t i = 0; i < came; ++i) ImageEventCallback(VXWiaEventItemCreated);
  if (gone + came > 0) ImageEventCallback(VXWiaEventTreeUpdated);
}

void TVXWia::ImageEventCallback(uint8_t Kind) {
  if (Kind < VXWiaEventTreeUpdated || Kind > VXWiaEventItemDeleted) return;
  LastEventKind = Kind;
  // A copy: the handler may replace itself.
  const TNotifyEvent handler = FOnItemsTreeUpdated;
  if (handler) handler(this);
}

void TVXWia::SetOnItemsTreeUpdated(TNotifyEvent Handler) {
  FOnItemsTreeUpdated = std::move(Handler);
  UpdateWatch();
}

void TVXWia::SetWatchInterval(uint32_t Ms) {
  // An interval of 0 becomes 1 ms; the value is also kept for a timer created later.
  FWatchInterval = std::max<uint32_t>(Ms, 1);
  if (FWatchTimer) FWatchTimer->SetInterval(FWatchInterval);
}

bool TVXWia::IsWatching() const { return FWatchTimer && FWatchTimer->GetEnabled(); }

void TVXWia::UpdateWatch() {
  // Looking costs the device service a probe of its buses: only while someone listens.
  const bool listen = FConnected && static_cast<bool>(FOnItemsTreeUpdated);
  if (!FWatchTimer) {
    if (!listen) return;
    FWatchTimer = std::make_unique<TTimer>(nullptr);
    FWatchTimer->SetInterval(FWatchInterval);
    FWatchTimer->SetOnTimer([this](TObject*) { UpdateDeviceList(); });
  }
  // The timer is only switched off, not destroyed, so a handler may clear the event during a tick.
  FWatchTimer->SetEnabled(listen);
}
