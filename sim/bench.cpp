/*
 * Holds the simulated generator's output state behind one mutex. Every setter and Output lock it,
 * so the generator thread's writes and the analyzer thread's reads see a whole GeneratorOutput.
 * Output hands back a copy made under the lock.
 */
#include "sim/bench.h"

namespace sim {

GeneratorOutput Bench::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void Bench::SetFrequency(double hertz) {
  std::lock_guard lock(mutex_);
  output_.frequency = hertz;
}

void Bench::SetLevel(double dbm) {
  std::lock_guard lock(mutex_);
  output_.level = dbm;
}

void Bench::SetRf(bool on) {
  std::lock_guard lock(mutex_);
  output_.rfOn = on;
}

void Bench::SetReference(bool external) {
  std::lock_guard lock(mutex_);
  output_.externalReference = external;
}

void Bench::SetReferenceFrequency(double hertz) {
  std::lock_guard lock(mutex_);
  output_.referenceFrequency = hertz;
}

void Bench::ResetGenerator() {
  std::lock_guard lock(mutex_);
  output_ = GeneratorOutput{};
}

}  // namespace sim
