/*
 * Builds the window title that follows the pointer over the chart, at most once per title interval
 * of the environment's tick count. Outside the chart the title is the base text, which says
 * whether a run is working. Inside it names the nearest measured mark's frequency, setting and
 * value, or, with no mark, the pointer's own frequency and value. FindNearestPoint measures
 * distances in pixels with the same scale and plot area as the chart, so the named point is the
 * one drawn nearest. PointerLeft gives the base text without throttling.
 */
#include "ui/status_line.h"

#include <cmath>
#include <limits>

#include "acquisition/correction_data.h"
#include "platform/env.h"
#include "platform/number_text.h"

namespace ui {
namespace {

const char* BaseText(bool working) {
  return working ? "DXQ Correction data acquisition - working ..."
                 : "DXQ Correction data acquisition";
}

struct NearestPoint {
  const output::CorrectionPoint* point = nullptr;
  const ChartSetting* setting = nullptr;
  // Index of the setting, both into the point's values and into its range's settings.
  std::size_t slot = 0;
};

// The measured point whose mark lies nearest to the pointer, where the chart draws it (a value
// beyond the range at the edge it is drawn on).
NearestPoint FindNearestPoint(const PixelRect& client, int x, int y, const ShownCurves& shown) {
  NearestPoint nearest;
  // No data or a path out of range yields no point, and the title then shows the pointer's own
  // values.
  if (shown.data == nullptr || shown.path >= kPathCount) return nearest;
  const app::ChartScale scale = app::GetChartScale();
  const PlotArea plot = ComputePlotArea(scale, client);
  const auto& ranges = shown.data->grid[shown.path];
  double best = std::numeric_limits<double>::infinity();
  for (const output::CorrectionPoint& point : shown.data->points) {
    // Points of other paths, and points whose range has no settings in the grid, are skipped.
    if (point.path != shown.path || point.range >= ranges.size()) continue;
    const std::vector<ChartSetting>& settings = ranges[point.range];
    // Only as many values as a point holds are read, even when the range lists more settings.
    const std::size_t used = std::min<std::size_t>(settings.size(), output::kMaxSettingsPerPoint);
    for (std::size_t s = 0; s < used; ++s) {
      // A selection of -1 searches every curve; any other value only that setting's curve.
      if (shown.selected != -1 && static_cast<std::size_t>(shown.selected) != s) continue;
      const double value = point.values[s];
      if (value == acquisition::kMissingValue || !std::isfinite(value)) continue;
      const int px = XOf(plot, scale, point.frequency);
      // A value above or below the scale is placed on the top or bottom edge where its arrow is
      // drawn, so the pointer there finds it.
      const int py = value > scale.maxValue   ? plot.bounds.top
                     : value < scale.minValue ? plot.bounds.bottom
                                              : YOf(plot, scale, value);
      const double distance = std::hypot(px - x, py - y);
      // The strict comparison keeps the earlier point when two lie equally near.
      if (distance < best) {
        best = distance;
        nearest = {&point, &settings[s], s};
      }
    }
  }
  return nearest;
}

}  // namespace

std::optional<std::string> StatusLine::PointerMoved(bool working, const PixelRect& client, int x,
                                                    int y, const ShownCurves& shown) {
  const std::uint32_t now = platform::GetEnv().GetTickCount();
  // Unsigned subtraction stays right across a wrap of the tick count. The result is only updated
  // once more than the interval has passed, and nullopt means the title stays as it is.
  if (now - lastTitleUpdate_ <= kTitleUpdateInterval) return std::nullopt;  // wraps like the clock
  lastTitleUpdate_ = now;

  const char* base = BaseText(working);
  double megahertz = 0.0;
  double decibel = 0.0;
  // ChartHitTest both decides whether the pointer is inside the chart and gives its frequency in
  // MHz and its value in dB.
  if (!ChartHitTest(client, x, y, &megahertz, &decibel)) return std::string(base);
  const NearestPoint nearest = FindNearestPoint(client, x, y, shown);
  if (nearest.point == nullptr) {
    return platform::FormatText("%s - Frequency: %.0f MHz / Correction data: %.3f dB", base,
                                megahertz, decibel);
  }
  // The point's frequency is in Hz, so 2e9 is shown as "2000.000 MHz", with the value of the
  // matched slot.
  return platform::FormatText(
      "%s - Frequency: %.3f MHz / Setting: RF attenuation %g dB%s / Correction data: %.3f dB", base,
      nearest.point->frequency / 1e6, nearest.setting->rfAttenuation,
      nearest.setting->preampOn != 0 ? ", preamplifier on" : "",
      nearest.point->values[nearest.slot]);
}

std::string StatusLine::PointerLeft(bool working) { return BaseText(working); }

}  // namespace ui
