/*
 * Builds the operator's progress line. The point total is summed over the paths the sweep will
 * visit. The remaining time is the average time per point so far times the points left.
 */
#include "acquisition/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "acquisition/report_sections.h"
#include "instruments/frequency_sweep.h"
#include "platform/number_text.h"

namespace acquisition {
namespace {

std::string Duration(std::int64_t milliseconds) {
  // Rounds to the nearest second: 59499 ms gives 59 s, "0:59", and 3599600 ms gives 3600 s,
  // "1:00:00".
  const std::int64_t seconds = (milliseconds + 500) / 1000;
  if (seconds >= 3600) {
    return platform::FormatText("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                static_cast<long long>(seconds / 60 % 60),
                                static_cast<long long>(seconds % 60));
  }
  return platform::FormatText("%lld:%02lld", static_cast<long long>(seconds / 60),
                              static_cast<long long>(seconds % 60));
}

}  // namespace

int EstimateSweepPoints(const instruments::FrequencySweep& sweep, bool preselector) {
  int total = 0;
  for (std::uint32_t path = 0; path < (preselector ? 4u : 1u); ++path)
    total += sweep.CountPoints(path);
  return total;
}

std::int64_t RemainingMs(int done, int total, std::uint32_t elapsedMs) {
  if (done <= 0) return -1;
  const int left = std::max(total - done, 0);
  // Example: 12 of 120 points in 42000 ms is 3500 ms per point times 108 left, 378000 ms.
  return static_cast<std::int64_t>(static_cast<double>(elapsedMs) / done * left + 0.5);
}

std::string ProgressText(const Progress& progress) {
  const int total = std::max(progress.total, progress.done);
  // Integer division truncates, so 119 of 120 points shows 99%.
  const int percent = total > 0 ? progress.done * 100 / total : 0;
  std::string text = platform::FormatText(
      "%3d%% | %s | %.3f MHz | %d of %d points | %s gone", percent, PathLabel(progress.path),
      progress.frequency / 1e6, progress.done, total, Duration(progress.elapsedMs).c_str());
  if (progress.remainingMs >= 0) text += " | about " + Duration(progress.remainingMs) + " left";
  return text;
}

}  // namespace acquisition
