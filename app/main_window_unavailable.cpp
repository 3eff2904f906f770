// Graphical mode before the window exists: say so in one line and end like a window that was
// closed at once.
#include "app/main_window.h"
#include "output/console_output.h"

namespace app {

std::optional<int> RunMainWindow() {
  output::PrintMessage(
      "The main window is not available in this build; start with -nogui for a console "
      "acquisition.\n",
      output::ConsoleColor::Warning);
  return 0;
}

}  // namespace app
