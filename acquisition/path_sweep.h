// The inner loop of the acquisition: every frequency point of every signal path, the path
// changes, and the two early ends of a running sweep (the user's abort and the automatic stop).
#pragma once

#include "acquisition/run_state.h"

namespace acquisition {

enum class SweepOutcome {
  kComplete,  // every path was swept; the sequence goes on
  kEnded,     // the sweep ended the run itself (failure, abort or automatic stop)
};

// Starts on path 0 at the run's start frequency, with the sweep built and the generator at its
// first level.
SweepOutcome SweepSignalPaths(RunState& run);

// The user's abort: the ABORTED banner, stop and reset, the aborted table line and the finishing
// step. The sweep ends the run with it after a point, the sequence at its steps after the sweep.
void AbortRun(RunState& run);

}  // namespace acquisition
