#include "instruments/analyzer_control.h"

namespace instruments {

AnalyzerControl::AnalyzerControl() {
  defaultAddress_ = "device://iec/dev1";
  address_ = defaultAddress_;
}

AnalyzerControl& GetAnalyzer() {
  static AnalyzerControl analyzer;
  return analyzer;
}

void ResetAnalyzer() { GetAnalyzer() = AnalyzerControl(); }

}  // namespace instruments
