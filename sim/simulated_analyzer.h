// The simulated spectrum analyzer under alignment: its identification, hardware information and
// options, the service level, the service functions of the alignment with the answers in the
// forms the program reads, the power meter, the external reference input, and measurements of
// what the generator on the bench really puts out.
//
// Service level: "SYST:PASS '<password>'" with one of the two service passwords enters it,
// "SYST:PASS:RESET" leaves it, *RST keeps it. A wrong password is refused (-224). Without service
// level every service function ("diag:serv:sfun") is refused with an execution error (-203) and
// no answer, as the instrument refuses a protected command.
//
// Answers:
//   measurements and steps: "1" success, "0" failure (e.g. no signal where one is needed);
//   limits "10.3.41.x": "0." followed by full-stop separated numbers with one decimal point each;
//   read-backs of stored values: a plain number ("1.234", the DAC value "128");
//   "*CAL?": "0" success.
// A measurement with the generator needs the measurement set up ("2.0.5.0"; *RST and "2.0.5.5"
// end it), the generator's RF on and its frequency within one unit of the service function's
// argument (1 MHz or 10 kHz) of the asked frequency; the values it builds follow the generator's
// level. Measurements with the internal signals ("0.7.1", "2.0.5.3", "2.0.5.4") need the
// generator's RF off.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bench.h"
#include "sim/correction_tables.h"
#include "sim/eeprom_state.h"
#include "sim/ieee488_instrument.h"
#include "sim/scenario.h"

namespace sim {

class SimulatedAnalyzer final : public Ieee488Instrument {
 public:
  // The calibration frequency of the internal reference, Hz.
  static constexpr double kCalFrequency = 65833333.3;

  // `stateDirectory` empty: the EEPROMs live in memory only. Read the state file's problems, if
  // any, from stateError().
  SimulatedAnalyzer(const AnalyzerScenario& scenario, Bench& bench, MessageLog* log,
                    std::string stateDirectory = {});

  bool InServiceLevel() const;
  // The correction data as measured and written so far, and what the EEPROMs hold.
  CorrectionStore WorkingData() const;
  EepromImage Eeproms() const;
  const CorrectionLayout& layout() const { return layout_; }
  std::string stateError() const;

 protected:
  bool ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) override;
  std::string Identification() const override;
  std::string Options() const override;
  void Reset() override;
  std::string Calibrate() override;
  std::string MaskForLog(std::string_view message) const override;

 private:
  void ServiceFunction(const scpi::ProgramUnit& unit, std::string* answer);
  // The answer of a service function, nothing for an unknown one.
  std::optional<std::string> RunServiceFunction(const std::string& function);

  // A service function as its handler receives it: the text of the table entry it matched (the
  // whole function, or a family's prefix) and, for a family, the argument after the prefix.
  struct ServiceCall {
    std::string_view matched;
    std::string argument;
  };
  // One entry of the table of service functions, and the table.
  struct ServiceHandler;
  static const ServiceHandler kServiceHandlers[];

  // The handlers: each gives the answer of its service function, nothing when the argument does
  // not fit.
  std::optional<std::string> Done(const ServiceCall& call);
  std::optional<std::string> PreselectorInfo(const ServiceCall& call);
  std::optional<std::string> AttenuatorLimits(const ServiceCall& call);
  std::optional<std::string> AdditionalAttenuatorLimits(const ServiceCall& call);
  std::optional<std::string> PreampAttenuationLimit(const ServiceCall& call);
  std::optional<std::string> FrequencyRanges(const ServiceCall& call);
  std::optional<std::string> ReferenceCalibration(const ServiceCall& call);
  std::optional<std::string> ReferenceDacValue(const ServiceCall& call);
  std::optional<std::string> PreselectorBand(const ServiceCall& call);
  std::optional<std::string> SetUpMeasurement(const ServiceCall& call);
  std::optional<std::string> IfAlignment(const ServiceCall& call);
  std::optional<std::string> CalFrequencyLevel(const ServiceCall& call);
  std::optional<std::string> CalFrequencyLevelOfPath(const ServiceCall& call);
  std::optional<std::string> CalSignalLevel(const ServiceCall& call);
  std::optional<std::string> StoredLevelError(const ServiceCall& call);
  std::optional<std::string> FrequencyPoint(const ServiceCall& call);
  std::optional<std::string> CorrectionValue(const ServiceCall& call);
  std::optional<std::string> TrackingGeneratorLevel(const ServiceCall& call);
  std::optional<std::string> EndMeasurement(const ServiceCall& call);
  std::optional<std::string> PositiveTemperatureCoefficient(const ServiceCall& call);
  std::optional<std::string> NegativeTemperatureCoefficient(const ServiceCall& call);
  std::optional<std::string> StoreTemperatureCoefficient(const std::string& argument,
                                                         bool negative);
  std::optional<std::string> FrontendSerial(const ServiceCall& call);
  bool HasFmHardware() const;
  std::optional<std::string> FmHardware(const ServiceCall& call);
  std::optional<std::string> StartFmMeasurement(const ServiceCall& call);
  std::optional<std::string> EndFmMeasurement(const ServiceCall& call);
  std::optional<std::string> FmPointHighLevel(const ServiceCall& call);
  std::optional<std::string> FmPointLowLevel(const ServiceCall& call);
  std::optional<std::string> FmPoint(const ServiceCall& call, double nominalLevel);
  std::optional<std::string> SaveFrontendEeprom(const ServiceCall& call);
  std::optional<std::string> SavePreselectorEeprom(const ServiceCall& call);
  std::optional<std::string> SaveFmFrontendEeprom(const ServiceCall& call);
  std::optional<std::string> SaveExtensionBoardEeprom(const ServiceCall& call);

  std::optional<std::string> FaultAnswer(const std::string& function) const;
  void Password(const scpi::ProgramUnit& unit);
  void PowerMeterState(const scpi::ProgramUnit& unit);
  void FetchPowerMeter(const scpi::ProgramUnit& unit, std::string* answer);

  // The generator's level at the analyzer's input when its signal lies within `bandwidth` of
  // `frequency` and RF is on; nothing otherwise.
  std::optional<double> ReceivedLevel(double frequency, double bandwidth) const;
  std::string CalibrateReference();
  std::string MeasurePoint(int path, double frequency, double unit, double nominalLevel,
                           bool preselectorPart);
  std::string MeasureCalFrequency(int path, double nominalLevel, bool secondLevel);
  std::string MeasureCalSignal();
  std::string MeasureTrackingGenerator();
  std::string MeasureFm(const std::string& function, long argument, double nominalLevel);
  std::string SaveEeprom(const char* module);
  double ModelValue(int table, double frequency) const;
  double Noise(int table, int point) const;
  std::optional<double> FaultValue(int table, double frequency, double unit,
                                   double modelValue) const;
  std::string ReadBack(const std::map<int, double>& values, int table);
  bool HasModule(const char* module) const;

  const AnalyzerScenario scenario_;
  Bench& bench_;
  const CorrectionLayout layout_;
  const std::string stateDirectory_;
  std::string firstPassword_;
  std::string secondPassword_;

  bool serviceLevel_ = false;
  bool measurementSetUp_ = false;
  bool fmMeasurement_ = false;
  bool powerMeterOn_ = false;
  bool externalReferenceSelected_ = false;

  CorrectionStore working_;
  EepromImage eeproms_;
  std::string stateError_;
};

}  // namespace sim
