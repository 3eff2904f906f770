// The title bar as the status line: what the program is doing and, with the pointer over the plot
// area, the measured point drawn nearest to it (frequency, setting, value), or the frequency and
// value under it while no point is drawn. Rebuilt at most once every 100 ms, on the clock of
// platform::GetEnv(), so that a moving pointer does not flood the window system with titles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/chart.h"

namespace ui {

inline constexpr std::uint32_t kTitleUpdateInterval = 100;  // ms

// The curves on the chart: a setting index or -1 for all, of one signal path.
struct ShownCurves {
  const ChartData* data = nullptr;
  int selected = -1;
  std::uint32_t path = 0;
};

class StatusLine {
 public:
  // The new title for a pointer at (x, y) of the chart's client area, or nothing when the last
  // update is not more than kTitleUpdateInterval ago (the caller asks again later, so that the
  // title ends on the pointer's last place).
  std::optional<std::string> PointerMoved(bool working, const PixelRect& client, int x, int y,
                                          const ShownCurves& shown = {});
  // The title once the pointer has left the chart: what the program is doing, no position.
  static std::string PointerLeft(bool working);

 private:
  std::uint32_t lastTitleUpdate_ = 0;
};

}  // namespace ui
