// What couples the two simulated instruments: the generator's output as it reaches the analyzer's
// RF input. The generator writes it, the analyzer reads it when it measures. Any thread.
#pragma once

#include <mutex>

namespace sim {

struct GeneratorOutput {
  double frequency = 1e9;  // Hz
  double level = -30.0;    // dBm
  bool rfOn = false;
  bool externalReference = false;
  double referenceFrequency = 10e6;  // Hz, of the external reference
};

class Bench {
 public:
  GeneratorOutput Output() const;
  void SetFrequency(double hertz);
  void SetLevel(double dbm);
  void SetRf(bool on);
  void SetReference(bool external);
  void SetReferenceFrequency(double hertz);
  // The generator's state after *RST.
  void ResetGenerator();

 private:
  mutable std::mutex mutex_;
  GeneratorOutput output_;
};

}  // namespace sim
