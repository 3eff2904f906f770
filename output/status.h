// Notifications from the acquisition to the main window, delivered synchronously: the sender
// waits until the window has handled them (a message box blocks it until the operator closes it).
#pragma once

#include <cstdint>

namespace output {

// The main window's own messages.
enum StatusMessage : std::uint32_t {
  WM_REDRAW_CURVES = 0xAFFE,  // draw the correction curves again; no text
  WM_SHOW_MESSAGE = 0xAFFF,   // message box titled "Message" with the text
  WM_SHOW_ERROR = 0xB000,     // message box titled "Error" with the text
  WM_INPUT_PATH = 0xB001,     // + k, k = 0..3: the input now measured; no text
};

// What the acquisition knows of the main window. The window implements it; Send returns only
// when the window has handled the message, and returns the window's answer.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual std::intptr_t Send(std::uint32_t message, const char* text) = 0;
};

// Sends the message with the text to the window and returns its answer. Without a window
// (console mode) nothing happens and the result is 0.
std::intptr_t PostStatus(StatusSink* window, const char* text, std::uint32_t message);

}  // namespace output
