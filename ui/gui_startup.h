// The GUI start-up: hands the Qt main window and the Qt settings store to the program's start-up.
// Qt itself starts only when graphical mode opens the window, so that console mode runs on a
// machine without a display.
#pragma once

#include <optional>

namespace ui {

// Registers graphical mode with app::RegisterGraphicalMode. `argc` and `argv` are main's; they
// must outlive the window (Qt keeps them).
void RegisterGui(int& argc, char** argv);

// Creates the application object when there is none yet, shows the main window and serves it until
// it closes. The quit code (0), or nothing when there is no display to show it on.
std::optional<int> RunMainWindow();

}  // namespace ui
