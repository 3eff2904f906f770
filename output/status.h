// Notifications from the acquisition to the main window, delivered synchronously: the sender
// waits until the window has handled them (a message box blocks it until the operator closes it).
#pragma once

#include <cstdint>
#include <string_view>

namespace output {

// The main window's own messages.
enum StatusMessage : std::uint32_t {
  WM_REDRAW_CURVES = 0xAFFE,  // draw the correction curves again; no text
  WM_SHOW_MESSAGE = 0xAFFF,   // message box titled "Message" with the text
  WM_SHOW_ERROR = 0xB000,     // message box titled "Error" with the text
  WM_INPUT_PATH = 0xB001,     // + k, k = 0..3: the input now measured; no text
};

// The symbol a message box shows beside its text.
enum class MessageBoxIcon { Information, Warning, Error };

// What the acquisition knows of the main window. The window implements it; Send returns only
// when the window has handled the message, and returns the window's answer.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual std::intptr_t Send(std::uint32_t message, const char* text) = 0;
  // Shows a message box with an OK button owned by the window; returns when the operator has
  // closed it. Callable from the worker thread, like Send.
  virtual void ShowMessageBox(std::string_view text, std::string_view title,
                              MessageBoxIcon icon) = 0;
  // The chart's frequency axis for the run about to start, in Hz; the window redraws the chart.
  virtual void SetChartFrequencyAxis(double /*start*/, double /*stop*/) {}
  // How far the run is (acquisition/progress.h's text), after every point; the window shows it
  // until the next one.
  virtual void ShowProgress(std::string_view /*text*/) {}
  // The run's verdict (acquisition/run_record.h), once its files are closed: its line, and the
  // lines naming the run's files; the window keeps it in view until the next run.
  virtual void ShowVerdict(std::string_view /*line*/, std::string_view /*files*/) {}
};

// Sends the message with the text to the window and returns its answer. Without a window
// (console mode) nothing happens and the result is 0.
std::intptr_t PostStatus(StatusSink* window, const char* text, std::uint32_t message);

// Shows a message box on the owner window. Without owner (console mode) the box becomes a console
// prompt: the title on a line of its own, the text below it, then the operator presses Enter (end
// of input continues).
void ShowMessageBox(StatusSink* owner, std::string_view text, std::string_view title,
                    MessageBoxIcon icon);

}  // namespace output
