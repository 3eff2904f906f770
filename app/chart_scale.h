// The limits of the correction-data chart: which frequencies and values the plot area spans. The
// settings keep the value limits between runs; the chart draws with all four. Used on the user
// interface thread only (the worker's changes arrive there by a blocking call).
#pragma once

#include <cstdint>

namespace app {

struct ChartScale {
  double minFrequency = 0.0;  // Hz
  double maxFrequency = 6e9;  // Hz
  double minValue = -3.0;     // dB
  double maxValue = 20.0;     // dB
  std::uint32_t frequencyDivisions = 10;
  std::uint32_t valueDivisions = 10;
};

// A minimum frequency below this is shown from 0 Hz.
inline constexpr double kLowestShownMinimum = 1e8;

ChartScale GetChartScale();
// Stores the four limits; a minimum frequency below kLowestShownMinimum is stored as 0.
void StoreChartScale(double minFrequency, double maxFrequency, double minValue, double maxValue);
// Back to the limits at process start (tests).
void ResetChartScale();

}  // namespace app
