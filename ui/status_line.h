// The title bar as the status line: what the program is doing and, with the pointer over the plot
// area, the frequency and value under it. Rebuilt at most once every 100 ms, on the clock of
// platform::GetEnv(), so that a moving pointer does not flood the window system with titles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/chart.h"

namespace ui {

inline constexpr std::uint32_t kTitleUpdateInterval = 100;  // ms

class StatusLine {
 public:
  // The new title for a pointer at (x, y) of the chart's client area, or nothing when the last
  // update is not more than kTitleUpdateInterval ago.
  std::optional<std::string> PointerMoved(bool working, const PixelRect& client, int x, int y);

 private:
  std::uint32_t lastTitleUpdate_ = 0;
};

}  // namespace ui
