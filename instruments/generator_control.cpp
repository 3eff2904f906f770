#include "instruments/generator_control.h"

namespace instruments {

GeneratorControl::GeneratorControl() {
  handle_ = -1;
  defaultAddress_ = "device://iec/dev2";
  address_ = defaultAddress_;
  gpibAddress_ = "28";
}

GeneratorControl& GetGenerator() {
  static GeneratorControl generator;
  return generator;
}

void ResetGenerator() { GetGenerator() = GeneratorControl(); }

}  // namespace instruments
