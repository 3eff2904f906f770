// A whole acquisition in process against a simulated bench on loopback, as the benchmarks time it:
// the process reset, both instruments pointed at the bench, the run, and its points freed again.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "acquisition/acquire.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/correction_point.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"

namespace bench {

class BenchRun {
 public:
  explicit BenchRun(const char* preset)
      : simulated_(*sim::PresetScenario(preset), sim::BenchOptions{}) {
    ok_ = simulated_.Start(&error_);
    platform::ResetProcessState();
    instruments::GetAnalyzer().SetAddress(
        "device://lan/127.0.0.1:" + std::to_string(simulated_.analyzerPort()), "");
    instruments::GetGenerator().SetAddress(
        "device://lan/127.0.0.1:" + std::to_string(simulated_.generatorPort()), "");
  }
  ~BenchRun() {
    for (output::CorrectionPoint* p = head_.next; p != nullptr;) {
      output::CorrectionPoint* next = p->next;
      delete p;
      p = next;
    }
    bus::lan::LanCloseAll();
    simulated_.Stop();
  }
  BenchRun(const BenchRun&) = delete;
  BenchRun& operator=(const BenchRun&) = delete;

  // False, with the reason in error(), when the bench did not start.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  sim::SimulatedBench& simulated() { return simulated_; }

  // The whole acquisition; its wall time in ms.
  double Acquire() {
    const auto start = std::chrono::steady_clock::now();
    acquisition::AcquireCorrectionData(&head_, nullptr);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
  // The points the run measured.
  long Points() const {
    long points = 0;
    for (const output::CorrectionPoint* p = head_.next; p != nullptr; p = p->next) ++points;
    return points;
  }

 private:
  sim::SimulatedBench simulated_;
  bool ok_ = false;
  std::string error_;
  output::CorrectionPoint head_{};
};

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
