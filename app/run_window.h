// What start-up and the worker thread know of the main window.
#pragma once

#include <optional>
#include <string>

#include "output/status.h"

namespace app {

// The window title (and the program's name).
inline constexpr const char* kTitleText = "DXQ-Varudavozuvezerizazeve";

class RunWindow : public output::StatusSink {
 public:
  // Sets the title bar text; callable from the worker thread.
  virtual void SetTitle(const std::string& text) = 0;
};

// Creates the main window and serves it until it quits. Returns the code carried by the quit
// message, or nothing when the window could not be created.
std::optional<int> RunMainWindow();

}  // namespace app
