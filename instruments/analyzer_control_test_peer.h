// Tests set what the analyzer learned from its hardware directly, to test what follows from it.
#pragma once

#include <string>
#include <utility>

#include "instruments/analyzer_control.h"

namespace instruments {

class AnalyzerControlTestPeer {
 public:
  static void SetPreselectorInfo(AnalyzerControl& a, std::string text) {
    a.preselectorInfo_ = std::move(text);
  }
  static void SetHardwareInfo(AnalyzerControl& a, std::string text) {
    a.hardwareInfo_ = std::move(text);
  }
};

}  // namespace instruments
