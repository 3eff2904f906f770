/*
 * Keeps the process's one set of run options in a function-local static and derives the run's
 * frequency range from it. A start or stop frequency that was given wins; otherwise the range is
 * the part both instruments can cover. At static initialization, ResetRunOptions is handed to
 * platform::JoinProcessState for the process scope.
 */
#include "acquisition/run_options.h"

#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"

namespace acquisition {

RunOptions& GetRunOptions() {
  static RunOptions options;
  return options;
}

void ResetRunOptions() { GetRunOptions() = RunOptions(); }

double GetStartFrequency() {
  const RunOptions& options = GetRunOptions();
  if (options.startFrequencyGiven) return options.startFrequency;
  const double analyzer = instruments::GetAnalyzer().GetMinFrequency();
  const double generator = instruments::GetGenerator().GetMinFrequency();
  // The larger lower limit wins. For example, with the analyzer at 9 kHz and the generator at 100
  // kHz, the start is 100 kHz.
  return generator > analyzer ? generator : analyzer;
}

[[maybe_unused]] const bool kRunOptionsJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetRunOptions);

double GetStopFrequency() {
  const RunOptions& options = GetRunOptions();
  if (options.stopFrequencyGiven) return options.stopFrequency;
  const double analyzer = instruments::GetAnalyzer().GetMaxFrequency();
  const double generator = instruments::GetGenerator().GetMaxFrequency();
  return generator < analyzer ? generator : analyzer;
}

}  // namespace acquisition
