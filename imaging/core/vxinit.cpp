// Start-up and shut-down of the image library's units.
#include "vxinit.h"

#include <algorithm>

#include "vxdefs.h"
#include "vxsettings.h"
#include "vxutils.h"
#include "vxwords.h"

// Keeps the image library's units in one ordered list and runs their start and stop steps. A call
// count makes only the first Startup and the last Shutdown do work; each started unit's index goes
// onto a stack that Shutdown empties from the top. The two built-in units read the hook table when
// their steps run, so hooks must be filled before the first Startup.
TVXUtilsUnitHooks& VXUtilsUnitHooks() {
  static TVXUtilsUnitHooks hooks;
  return hooks;
}

static void Run(const std::function<void()>& f) {
  if (f) f();
}

static void DefsStartup() {
  VXGrayRedWeight = 21;
  VXGrayGreenWeight = 71;
  VXGrayBlueWeight = 8;
  VXDialogBackground = 0;
}

// The words table is the core's own unit: a hook left empty runs it.
static void DefsShutdown() {
  const auto& h = VXUtilsUnitHooks();
  if (h.ReleaseMessageTable) h.ReleaseMessageTable();
  else VXReleaseMessageTable();
}

static void UtilsStartup() {
  auto& h = VXUtilsUnitHooks();
  // The hook replaces the core's table and does not add to it; DefsShutdown makes the matching
  // choice on release.
  if (h.FillMessageTable) h.FillMessageTable();
  else VXFillMessageTable();
  VXCenterWindowHook = nullptr;
  VXFileStorageOverride = -1;
  Run(h.ResetColorManagement);
  Run(h.BuildCosineTable);
}

static void UtilsShutdown() { Run(VXUtilsUnitHooks().ReleaseColorManagement); }

TVXLibrary::TVXLibrary() {
  // The core's units in dependency order. Units of the processing, canvas and
  // JPEG 2000 code, and the layers above the core, come in through AddUnit.
  FUnits.push_back(Unit{TVXUnitSteps{"vxdefs", DefsStartup, DefsShutdown}});
  // Started second, so stopped first: colour management is released before vxdefs releases the
  // message table filled here.
  FUnits.push_back(Unit{TVXUnitSteps{"vxutils", UtilsStartup, UtilsShutdown}});
}

TVXLibrary& TVXLibrary::Instance() {
  static TVXLibrary library;
  return library;
}

void TVXLibrary::Startup() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Counted before the steps run, so a step that calls Startup again on this thread returns at
  // once.
  if (FStartCount++ > 0) return;
  for (size_t i = 0; i < FUnits.size(); ++i) {
    if (FUnits[i].Started) continue;
    Run(FUnits[i].Steps.Startup);
    FUnits[i].Started = true;
    FStartOrder.push_back(i);
  }
}

void TVXLibrary::Shutdown() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // An unmatched call leaves the count at 0. After two Startups, the first Shutdown goes from 2 to
  // 1 and returns; the second reaches 0 and stops the units.
  if (FStartCount == 0 || --FStartCount > 0) return;
  while (!FStartOrder.empty()) {
    size_t i = FStartOrder.back();
    FStartOrder.pop_back();
    FUnits[i].Started = false;
    Run(FUnits[i].Steps.Shutdown);
  }
}

bool TVXLibrary::GetStarted() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FStartCount > 0;
}

void TVXLibrary::AddUnit(TVXUnitSteps Steps) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto& u : FUnits)
    if (u.Steps.Name == Steps.Name) return;
  FUnits.push_back(Unit{std::move(Steps)});
  if (FStartCount > 0) {
    Run(FUnits.back().Steps.Startup);
    FUnits.back().Started = true;
    FStartOrder.push_back(FUnits.size() - 1);
  }
}

bool TVXLibrary::UnitStarted(const String& Name) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto& u : FUnits)
    if (u.Steps.Name == Name) return u.Started;
  return false;
}

std::vector<String> TVXLibrary::StartedUnits() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  std::vector<String> r;
  for (size_t i : FStartOrder) r.push_back(FUnits[i].Steps.Name);
  return r;
}
