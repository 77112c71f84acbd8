// The image library's start-up and shut-down as one explicit object: units start
// in dependency order on the first Startup and stop in reverse order on the last
// Shutdown, each at most once. Nothing runs from static constructors.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "classes.h"

struct TVXUnitSteps {
  String Name;
  std::function<void()> Startup;   // may be empty
  std::function<void()> Shutdown;  // may be empty
};

class TVXLibrary {
 public:
  static TVXLibrary& Instance();

  // Counted: the first call starts every known unit in order.
  void Startup();
  // Counted: the call that balances the first Startup stops the started units in
  // reverse order. Extra calls do nothing.
  void Shutdown();
  bool GetStarted() const;

  // Adds a unit after the known ones (a layer above the core adds its own units
  // before it starts the library). A name already known is ignored. Added while
  // the library runs, the unit starts at once.
  void AddUnit(TVXUnitSteps Unit);
  bool UnitStarted(const String& Name) const;
  // The names of the started units, in start order.
  std::vector<String> StartedUnits() const;

 private:
  TVXLibrary();
  struct Unit {
    TVXUnitSteps Steps;
    bool Started = false;
  };
  mutable std::recursive_mutex FLock;
  std::vector<Unit> FUnits;
  std::vector<size_t> FStartOrder;
  int FStartCount = 0;
};

// Starts the library for the lifetime of the object (a program's main, a test).
class TVXLibraryScope {
 public:
  TVXLibraryScope() { TVXLibrary::Instance().Startup(); }
  ~TVXLibraryScope() { TVXLibrary::Instance().Shutdown(); }
  TVXLibraryScope(const TVXLibraryScope&) = delete;
  TVXLibraryScope& operator=(const TVXLibraryScope&) = delete;
};

// The words of the PDF boolean object, constant for the life of the program.
inline constexpr const char* VXBooleanWords[2] = {"false", "true"};

// Steps of the utilities unit that belong to units of other owners. They are
// plain hooks filled by those units' own code before the library starts (empty:
// the step is skipped); the utilities start-up runs them at its place in the order.
struct TVXUtilsUnitHooks {
  std::function<void()> FillMessageTable;         // the table of interface words (empty: the core's own)
  std::function<void()> ReleaseMessageTable;      // at the definitions unit's shut-down
  std::function<void()> ResetColorManagement;     // forget the colour-management library
  std::function<void()> ReleaseColorManagement;   // free it when it was loaded
  std::function<void()> BuildCosineTable;         // interpolation table of the blend modes
};
TVXUtilsUnitHooks& VXUtilsUnitHooks();
