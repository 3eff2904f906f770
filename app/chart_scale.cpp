/*
 * Holds one process-wide chart scale in a function-local static; readers get a copy,
 * StoreChartScale overwrites the four limits, and ResetChartScale restores the defaults.
 */
#include "app/chart_scale.h"

#include "platform/process_state.h"

namespace app {
namespace {

ChartScale& Scale() {
  static ChartScale scale;
  return scale;
}

}  // namespace

ChartScale GetChartScale() { return Scale(); }

void StoreChartScale(double minFrequency, double maxFrequency, double minValue, double maxValue) {
  ChartScale& scale = Scale();
  // For example, 5e7 Hz is stored as 0 while 1e8 Hz is kept; the division counts are never touched
  // here.
  scale.minFrequency = minFrequency < kLowestShownMinimum ? 0.0 : minFrequency;
  scale.maxFrequency = maxFrequency;
  scale.minValue = minValue;
  scale.maxValue = maxValue;
}

void ResetChartScale() { Scale() = ChartScale(); }

[[maybe_unused]] const bool kChartScaleJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetChartScale);

}  // namespace app
