// The working state of one acquisition: what its steps share from the start of the run to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/correction_data.h"
#include "instruments/frequency_sweep.h"
#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

struct RunState {
  output::StatusSink* window = nullptr;
  // The chart list: the node last appended to (the head at first), or null without a list.
  output::CorrectionPoint* node = nullptr;
  std::unique_ptr<CorrectionData> data;
  std::unique_ptr<instruments::FrequencySweep> sweep;

  double start = 0.0;  // Hz
  double stop = 0.0;   // Hz
  std::uint32_t path = 0;
  double frequency = 0.0;         // Hz
  double generatorLevel = -25.0;  // dBm, of the path
  double preselectorLevel = 5.0;  // dBm, of the path's preselector measurement

  int dacValue = 0;
  bool tcxoPassed = false;
  bool calFrequencyPassed = false;  // the second cal-frequency step, after the IF alignment
  bool calSignalPassed = false;
  bool tgLevelPassed = false;
  double tgLevelError = 0.0;  // dB
  // The reason of the last failed point.
  std::string reason;
  // The sweep's progress: the tick count at its start, and the points it will visit.
  std::uint32_t sweepStartedMs = 0;
  int sweepPoints = 0;
};

}  // namespace acquisition
