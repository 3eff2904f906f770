#include "acquisition/acquisition_state.h"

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

}  // namespace acquisition
