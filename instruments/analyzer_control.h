// The spectrum analyzer under alignment.
#pragma once

#include "instruments/device_control.h"

namespace instruments {

class AnalyzerControl : public DeviceControl {
 public:
  AnalyzerControl();
  ~AnalyzerControl() override = default;
};

// The process's one analyzer.
AnalyzerControl& GetAnalyzer();
// Puts the one analyzer back into its state at process start (tests).
void ResetAnalyzer();

}  // namespace instruments
