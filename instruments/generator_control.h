// The signal generator that feeds the analyzer.
#pragma once

#include "instruments/device_control.h"

namespace instruments {

class GeneratorControl : public DeviceControl {
 public:
  GeneratorControl();
  ~GeneratorControl() override = default;

  void SetLevel(double dBm) { level_ = dBm; }
  double GetLevel() const { return level_; }

  // The external reference frequency, in MHz.
  void SetReferenceFrequency(double megahertz) { referenceFrequency_ = megahertz; }
  double GetReferenceFrequency() const { return referenceFrequency_; }

  // 1: drive the generator with the user-defined command texts and leave the model table aside.
  void SetUserDefined(bool flag) { userDefined_ = flag; }
  bool IsUserDefined() const { return userDefined_; }

 private:
  double level_ = -20.0;
  double referenceFrequency_ = 0.0;
  bool userDefined_ = false;
};

// The process's one generator.
GeneratorControl& GetGenerator();
// Puts the one generator back into its state at process start (tests).
void ResetGenerator();

}  // namespace instruments
