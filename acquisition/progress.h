// How far a run has come and how long it will take: counted over the points of the sweep, timed
// on the Env's tick count (so the prescribed waits count as they are waited).
#pragma once

#include <cstdint>
#include <string>

namespace instruments {
class FrequencySweep;
}

namespace acquisition {

struct Progress {
  int done = 0;
  int total = 0;  // an estimate from the grid, never below `done`
  std::uint32_t path = 0;
  double frequency = 0.0;         // Hz, of the last point
  std::uint32_t elapsedMs = 0;    // since the sweep began
  std::int64_t remainingMs = -1;  // from the rate so far; -1 before the first point
};

// The points the sweep will visit: path 0, and with `preselector` the filter and 75 Ohm paths.
int EstimateSweepPoints(const instruments::FrequencySweep& sweep, bool preselector);

// After `done` points of `total` in `elapsedMs`: the remaining time at the rate so far.
std::int64_t RemainingMs(int done, int total, std::uint32_t elapsedMs);

// One line for the operator: " 42% | Byp 50 | 1050.000 MHz | 12 of 120 points | 0:42 gone |
// about 1:20 left".
std::string ProgressText(const Progress& progress);

}  // namespace acquisition
