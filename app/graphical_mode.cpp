// Graphical mode as the GUI start-up registered it. Without a registration the window is not
// available: say so in one line and end like a window that was closed at once.
#include "app/graphical_mode.h"

#include "app/run_window.h"
#include "output/console_output.h"

namespace app {
namespace {

GraphicalMode& Registered() {
  static GraphicalMode mode;
  return mode;
}

}  // namespace

void RegisterGraphicalMode(const GraphicalMode& mode) { Registered() = mode; }

const GraphicalMode& GetGraphicalMode() { return Registered(); }

std::optional<int> RunMainWindow() {
  if (Registered().runMainWindow != nullptr) return Registered().runMainWindow();
  output::PrintMessage(
      "The main window is not available in this build; start with -nogui for a console "
      "acquisition.\n",
      output::ConsoleColor::Warning);
  return 0;
}

}  // namespace app
