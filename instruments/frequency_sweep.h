// The frequency axis of the correction data: which frequencies are visited on each signal path,
// which range holds a frequency, its point number inside the range, and when the preselector
// switches band. One sweep per acquisition, used by the acquisition's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace instruments {

class AnalyzerControl;

// Marks "no current point" and the end of a path.
inline constexpr double kSweepDone = std::numeric_limits<double>::max();

// Set by the window's "Change Input" command to end the current path early; cleared by
// FrequencySweep::Next when it honours it.
std::atomic<bool>& SkipRange();

struct SweepRange {
  double start = 0.0;    // Hz
  double stop = 0.0;     // Hz
  double overlap = 0.0;  // stop of the previous range minus this start; 0 for the first range
};

// A frequency rounded down to a multiple of 10 kHz, as ranges are looked up.
double RoundDownTo10kHz(double frequency);

class FrequencySweep {
 public:
  // Steps and ranges of every path of the analyzer's grid. The analyzer must outlive the sweep:
  // Next switches its preselector band.
  explicit FrequencySweep(AnalyzerControl& analyzer);

  void SetStart(double frequency);
  void SetStop(double frequency);
  // The next frequency of the path, or kSweepDone when the path is done.
  double Next(std::uint32_t path);
  // Index of the range that holds the frequency (4 when the path has no ranges).
  int FindRange(double frequency, std::uint32_t path) const;
  // 1-based point number of the frequency inside its range (0 when the path has no ranges).
  int PointIndex(double frequency, std::uint32_t path) const;
  // Frequency step of the range (0 beyond the path's ranges).
  double Step(int range, std::uint32_t path) const;

  // The points that a sweep of the path visits, its first one included (path 0 from the start,
  // the others after the path before them ended), worked out without switching a band or taking
  // a Change Input: what a progress estimate needs.
  int CountPoints(std::uint32_t path) const;

  double Current() const { return current_; }
  std::uint32_t Band() const { return band_; }
  const std::vector<SweepRange>& Ranges(std::uint32_t path) const { return ranges_.at(path); }

 private:
  void SelectBand(std::uint32_t band);

  AnalyzerControl& analyzer_;
  bool counting_ = false;  // a copy that only counts: no band switched, no Change Input taken
  double current_ = 0.0;
  double startFrequency_ = 0.0;
  double stopFrequency_ = 0.0;
  std::uint32_t band_ = 0;
  std::array<std::vector<double>, 4> steps_;
  std::array<std::vector<SweepRange>, 4> ranges_;
};

}  // namespace instruments
