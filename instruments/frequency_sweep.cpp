/*
 * Walks the analyzer's frequency grid one signal path at a time. The constructor copies each
 * path's ranges and steps from the analyzer once. Next then advances current_, using FindRange on
 * the value rounded down to 10 kHz to choose the step and to notice range changes. Band changes go
 * through SelectBand, which a counting copy made by CountPoints keeps away from the analyzer.
 * SkipRange is a process-wide flag that Next reads and clears.
 */
#include "instruments/frequency_sweep.h"

#include <algorithm>
#include <cmath>

#include "instruments/analyzer_control.h"
#include "platform/process_state.h"

namespace instruments {
namespace {

// Paths 1 and 3 step by a per-range filter step and use band range + 1; other paths use a 50 MHz
// grid and band 0.
bool IsFilterPath(std::uint32_t path) { return path == 1 || path == 3; }

// Steps of the preselector's filter ranges; each divides its range into whole steps.
double FilterStep(std::uint32_t range, bool newFrontend) {
  const double steps[6] = {newFrontend ? 1.1e7 : 10354550.0,
                           newFrontend ? 2.6e7 : 25666670.0,
                           5.15e7,
                           50923080.0,
                           5.05e7,
                           50085710.0};
  // Range indices past the table fall back to the 50 MHz step.
  return range < 6 ? steps[range] : 5e7;
}

}  // namespace

std::atomic<bool>& SkipRange() {
  static std::atomic<bool> skipRange{false};
  return skipRange;
}

// Evaluated during static initialization, so the reset that clears the flag is handed to
// platform::JoinProcessState before main runs.
[[maybe_unused]] const bool kSkipRangeJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, [] { SkipRange() = false; });

double RoundDownTo10kHz(double frequency) { return std::trunc(frequency / 1e4) * 1e4; }

FrequencySweep::FrequencySweep(AnalyzerControl& analyzer) : analyzer_(analyzer) {
  const bool newFrontend = analyzer.IsNewFrontendHardware();
  const std::uint32_t paths = std::min<std::uint32_t>(analyzer.GetPathCount(), 4);
  for (std::uint32_t path = 0; path < paths; ++path) {
    for (std::uint32_t range = 0; range < analyzer.GetRangeCount(path); ++range) {
      steps_[path].push_back(IsFilterPath(path) ? FilterStep(range, newFrontend) : 5e7);
      const FrequencyRange bounds = analyzer.GetRange(range, path);
      // Example: a previous stop of 3.6e9 and a start of 3.5e9 give an overlap of 1e8 Hz, the
      // stretch that both ranges hold.
      const double overlap = range == 0 ? 0.0 : ranges_[path].back().stop - bounds.start;
      ranges_[path].push_back({bounds.start, bounds.stop, overlap});
    }
  }
}

void FrequencySweep::SetStart(double frequency) {
  current_ = frequency;
  startFrequency_ = frequency;
}

void FrequencySweep::SetStop(double frequency) { stopFrequency_ = frequency; }

int FrequencySweep::FindRange(double frequency, std::uint32_t path) const {
  // Step of range 4 on such a path is 0, so PointIndex returns 0 and Next ends the path.
  if (path >= ranges_.size() || ranges_[path].empty()) return 4;
  const std::vector<SweepRange>& r = ranges_[path];
  const int last = static_cast<int>(r.size()) - 1;
  for (int i = 0; i < last; ++i) {
    if (i == 0 && frequency == r[0].start) return 0;
    if (r[i].start + r[i].overlap < frequency && frequency < r[i + 1].start) return i;
    if (r[i + 1].start <= frequency && frequency <= r[i].stop) {
      // In the overlap of ranges i and i + 1: stay in range i while the sweep is in it.
      return static_cast<std::int64_t>(band_) - 1 == i ? i : i + 1;
    }
  }
  return last;  // also below the first range and above all others
}

double FrequencySweep::Step(int range, std::uint32_t path) const {
  if (path >= steps_.size() || range < 0 ||
      static_cast<std::size_t>(range) >= steps_[path].size()) {
    return 0.0;
  }
  return steps_[path][range];
}

int FrequencySweep::PointIndex(double frequency, std::uint32_t path) const {
  const int range = FindRange(RoundDownTo10kHz(frequency), path);
  const double step = Step(range, path);
  if (step == 0.0) return 0;
  const double offset = frequency - ranges_[path][range].start;
  // Example: start 1e6, step 1e7, frequency 2.1e7: offset 2e7, 2 + 0.5 floored is 2, point 3.
  return static_cast<int>(std::floor(offset / step + 0.5)) + 1;
}

void FrequencySweep::SelectBand(std::uint32_t band) {
  band_ = band;
  if (!counting_) analyzer_.SelectPreselectorBand(static_cast<int>(band));
}

int FrequencySweep::CountPoints(std::uint32_t path) const {
  FrequencySweep copy(*this);
  copy.counting_ = true;
  // Later paths begin at kSweepDone, which Next turns into 100 kHz, as in the real sweep after the
  // previous path ended.
  copy.current_ = path == 0 ? startFrequency_ : kSweepDone;
  // However the grid looks, a sweep never has more points than this.
  constexpr int kMostPoints = 1000000;
  int points = 1;
  while (points < kMostPoints && copy.Next(path) != kSweepDone) ++points;
  return points;
}

double FrequencySweep::Next(std::uint32_t path) {
  if (Step(0, path) == 0.0) return current_ = kSweepDone;  // a path without ranges has no points
  if (current_ == kSweepDone) current_ = 1e5;

  const int range = FindRange(RoundDownTo10kHz(current_), path);
  const double step = Step(range, path);
  if (IsFilterPath(path)) {
    current_ += step;
  } else if (current_ < Step(0, path)) {
    current_ = step;
  } else {
    // On the grid of the step: the next point; off it: snap down to the grid.
    const double q = current_ / step;
    const auto k = static_cast<std::int64_t>(q);
    // Example with step 5e7: 1e8 gives q = k = 2, so 1.5e8; 1.2e8 gives q 2.4, k 2, so 1e8.
    current_ = (q / static_cast<double>(k) == 1.0) ? current_ + step : k * step;
  }

  const int newRange = FindRange(RoundDownTo10kHz(current_), path);
  if (newRange == range) {
    const std::uint32_t band = IsFilterPath(path) ? static_cast<std::uint32_t>(range) + 1 : 0;
    if (band != band_) SelectBand(band);
  } else {
    // Entering another range restarts at its start, never below the sweep's start, and moves one
    // band up.
    current_ = std::max(ranges_[path][newRange].start, startFrequency_);
    SelectBand(band_ + 1);
  }

  if (current_ > stopFrequency_ || (!counting_ && SkipRange().load())) {
    current_ = kSweepDone;
    // Cleared here so that one Change Input ends only the current path.
    if (!counting_) SkipRange().store(false);
  }
  return current_;
}

}  // namespace instruments
