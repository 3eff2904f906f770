// Two runs of one analyzer side by side: how far its correction values moved between them, per
// signal path and setting, so that a drifting module shows before it fails its limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "results/result_store.h"

namespace results {

inline constexpr double kDefaultCompareThreshold = 1.0;  // dB

// One setting (value slot) of one path over every point both runs measured. Differences are
// newer minus older.
struct SettingComparison {
  std::uint32_t path = 0;
  std::size_t setting = 0;
  std::size_t points = 0;          // points where both runs hold a value of the setting
  double largestDifference = 0.0;  // dB, the difference of largest magnitude
  double largestAt = 0.0;          // Hz, where it is
  double meanDifference = 0.0;     // dB
  bool exceeds = false;            // |largestDifference| beyond the threshold
  // The steepest gradient of each run (dB/GHz, magnitude) between neighbouring points of one
  // range, and its change.
  double olderGradient = 0.0;
  double newerGradient = 0.0;
  double gradientChange = 0.0;
};

struct RunComparison {
  RunId older = 0;
  RunId newer = 0;
  double threshold = kDefaultCompareThreshold;
  std::size_t matchedPoints = 0;  // by path, range and frequency
  std::size_t onlyOlder = 0;
  std::size_t onlyNewer = 0;
  std::vector<SettingComparison> settings;  // by path, then setting
  bool AnyExceeds() const;
};

RunComparison CompareRuns(const RunRecord& older, const RunRecord& newer, double threshold);

}  // namespace results
