// The main window as the acquisition sees it, recording what it is told; a test hooks into its
// notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/status.h"

namespace testing_support {

// Send records every message id and keeps texts only for error and summary messages; the other
// overrides store their arguments as received.
class RecordingWindow : public output::StatusSink {
 public:
  std::intptr_t Send(std::uint32_t message, const char* text) override {
    messages.push_back(message);
    // The text is copied into a string at the time of the call.
    if (message == output::WM_SHOW_ERROR) errors.push_back(text);
    if (message == output::WM_SHOW_MESSAGE) summaries.push_back(text);
    if (message == output::WM_REDRAW_CURVES) {
      ++redraws;
      // The hook receives the running count, 1 on the first redraw, and runs inside Send.
      if (onRedraw) onRedraw(redraws);
    }
    return 0;
  }
  void ShowMessageBox(std::string_view text, std::string_view title,
                      output::MessageBoxIcon) override {
    // Stored as "title: text"; the icon is dropped.
    boxes.push_back(std::string(title) + ": " + std::string(text));
  }
  void SetChartFrequencyAxis(double start, double stop) override { axis = {start, stop}; }
  void ShowVerdict(std::string_view line, std::string_view files) override {
    verdicts.emplace_back(line);
    verdictFiles.emplace_back(files);
  }

  std::vector<std::uint32_t> messages;
  std::vector<std::string> errors;
  std::vector<std::string> summaries;
  std::vector<std::string> boxes;
  std::vector<std::string> verdicts;
  std::vector<std::string> verdictFiles;
  // Only the latest frequency axis is kept.
  std::pair<double, double> axis;
  int redraws = 0;
  std::function<void(int)> onRedraw;
};

}  // namespace testing_support
