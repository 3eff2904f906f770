// The simulated signal generator: the models of the program's generator table with their
// frequency limits and their command syntax, and its output (frequency, level, RF on or off,
// reference) on the bench, where the analyzer measures it.
//
// SCPI models take [:SOURce]:FREQuency, [:SOURce]:POWer, :OUTPut[:STATe] and, where they have
// one, the reference oscillator commands ([:SOURce]:ROSCillator:SOURce INT|EXT and
// [:SOURce]:ROSCillator[:EXTernal]:FREQuency). The older models take RF, LEVEL:RF, LEVEL:RF:ON
// and LEVEL:RF:OFF instead. A frequency or level beyond the model's limits is refused with an
// execution error (-222) and changes nothing.
#pragma once

#include <string>

#include "sim/bench.h"
#include "sim/ieee488_instrument.h"
#include "sim/scenario.h"

namespace sim {

class SimulatedGenerator final : public Ieee488Instrument {
 public:
  // Level limits of every model, dBm.
  static constexpr double kMinLevel = -140.0;
  static constexpr double kMaxLevel = 20.0;

  SimulatedGenerator(const GeneratorScenario& scenario, Bench& bench, MessageLog* log);

  double minFrequency() const { return minFrequency_; }
  double maxFrequency() const { return maxFrequency_; }

 protected:
  bool ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) override;
  std::string Identification() const override;
  std::string Options() const override;
  void Reset() override;

 private:
  bool ExecuteScpi(const scpi::ProgramUnit& unit, std::string* answer);
  bool ExecuteOlderSyntax(const scpi::ProgramUnit& unit);
  void SetFrequency(std::string_view text);
  void SetLevel(std::string_view text);
  void SetRf(const scpi::ProgramUnit& unit);

  const GeneratorScenario scenario_;
  Bench& bench_;
  std::vector<std::string> options_;
  double minFrequency_ = 0.0;
  double maxFrequency_ = 0.0;
  bool scpi_ = true;
  bool referenceOscillator_ = true;
};

}  // namespace sim
