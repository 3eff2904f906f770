// What graphical mode needs beyond the core: the main window and the settings store. The GUI
// start-up registers them before ProcessEntry runs; without a registration (console-only builds
// and the core's tests) graphical mode says that the window is not available and keeps no
// settings.
#pragma once

#include <memory>
#include <optional>

#include "app/settings.h"

namespace app {

struct GraphicalMode {
  // Creates the main window and serves it until it quits (see RunMainWindow).
  std::optional<int> (*runMainWindow)() = nullptr;
  // Opens the settings key of the current user; `create` makes it when missing. Null, with the
  // error code in `error`, when it cannot be had.
  std::unique_ptr<SettingsStore> (*openSettings)(bool create, int* error) = nullptr;
};

// Called once by the GUI start-up, before ProcessEntry.
void RegisterGraphicalMode(const GraphicalMode& mode);
const GraphicalMode& GetGraphicalMode();

}  // namespace app
