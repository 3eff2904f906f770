#include "acquisition/acquisition_state.h"

#include "platform/process_state.h"

namespace acquisition {

AcquisitionState& GetAcquisitionState() {
  static AcquisitionState state;
  return state;
}

void ResetAcquisitionState() {
  AcquisitionState& state = GetAcquisitionState();
  state.analyzerOptions.clear();
  state.continueAcquisition = 0;
  state.trackingGeneratorOption = 0;
  state.failureReason.clear();
  state.runFinished = false;
  state.verdict = {};
  state.facts = {};
}

namespace {

// What one run gathers; the rest of the state (the analyzer's options, the stop request) is the
// process's.
void ResetRunFacts() {
  AcquisitionState& state = GetAcquisitionState();
  state.failureReason.clear();
  state.runFinished = false;
  state.verdict = {};
  state.facts = {};
}

[[maybe_unused]] const bool kAcquisitionStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetAcquisitionState);
[[maybe_unused]] const bool kRunFactsJoined =
    platform::JoinProcessState(platform::StateScope::kRun, &ResetRunFacts);

}  // namespace

}  // namespace acquisition
