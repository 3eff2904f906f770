#include "sim/simulated_analyzer.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "instruments/analyzer_control.h"
#include "platform/number_text.h"

namespace sim {
namespace {

// Answered by a power-meter fetch while the meter is switched off.
constexpr ScpiError kSettingsConflict{-221, "Settings conflict"};

// Below this level at the input a measurement finds no signal, dBm.
constexpr double kWeakestSignal = -60.0;
// Around the calibration frequency and 1 GHz the analyzer looks this far for the generator, Hz.
constexpr double kFixedFrequencyBandwidth = 1e5;
// What the power meter's cable loses, dB, and what it reads without a signal, dBm.
constexpr double kPowerMeterLoss = 0.3;
// With RF off the meter reads this, so FETC:PMET? answers "-70.000".
constexpr double kPowerMeterNoise = -70.0;
// The levels at which the tracking generator's level error is expected, dB.
constexpr double kTrackingGeneratorExpected = -2.0;
// Chosen by scenario_.preselector, both as the read-back before any measurement and as the base of
// the measured value.
constexpr double kTrackingGeneratorExpectedWithPreselector = -7.0;

// The values a faulty correction value takes.
constexpr double kToleranceFaultValue = 1000.0;
// Returned as it is, so a point with this fault reads 35 dB whatever the model gives.
constexpr double kAbsoluteFaultValue = 35.0;
// Added to the model value, so the faulty point jumps 10 dB above its smooth neighbours.
constexpr double kGradientFaultStep = 10.0;

// The measuring service functions of the four signal paths: the main one and, with preselector,
// the second one at a higher level; their arguments in MHz or 10 kHz units; the generator levels
// they expect. The handler of a frequency point finds its entry here by the prefix it matched.
struct PointFunction {
  // Must equal the handler-table string exactly, because FrequencyPoint compares it with
  // call.matched.
  const char* prefix;
  // Index into layout_.paths; a path the layout lacks makes MeasurePoint answer "0".
  int path;
  // Both the scale of the argument and the tolerance: "2.0.5.8.150" is 150 x 1e4 = 1.5 MHz,
  // accepted from the generator within 10 kHz and snapped to a range's grid within 10 kHz.
  double unit;   // Hz per argument step
  // Path 0 without preselector uses kPathZeroLevelWithoutPreselector instead.
  double level;  // dBm
  // These entries answer "0" without preselector and skip the preamplifier tables.
  bool preselectorPart;
};
// Each prefix here also has its own kAfter entry in kServiceHandlers; a prefix missing here makes
// FrequencyPoint fail even though the handler matched.
constexpr PointFunction kPointFunctions[] = {
    {"2.0.5.2.", 0, 1e6, -25.0, false}, {"2.0.5.8.", 1, 1e4, -30.0, false},
    {"2.0.5.7.", 2, 1e6, -19.0, false}, {"2.0.5.9.", 3, 1e4, -24.0, false},
    {"2.0.5.10.", 0, 1e6, 5.0, true},   {"2.0.5.12.", 1, 1e4, -5.0, true},
    {"2.0.5.11.", 2, 1e6, 8.0, true},   {"2.0.5.13.", 3, 1e4, 1.0, true},
};
// Path 0 without preselector is measured at this level, dBm.
constexpr double kPathZeroLevelWithoutPreselector = -20.0;
// The cal-frequency level error without preselector is measured at this level, dBm.
constexpr double kCalFrequencyLevel = -20.0;

// "2.0.5.1.N", N 0 to 7, with preselector: path, and the first and second level.
struct CalFrequencyFunction {
  // Index into layout_.paths; the entries are not in path order.
  int path;
  // The level for even N.
  double firstLevel;
  // The level for odd N; this measurement skips the preamplifier tables.
  double secondLevel;
};
// Indexed by N / 2 with odd N taking the second level. For example, N 5 gives entry 2, which is
// path 1 at -5 dBm.
constexpr CalFrequencyFunction kCalFrequencyFunctions[4] = {
    {0, -25.0, 5.0}, {2, -19.0, 11.0}, {1, -30.0, -5.0}, {3, -24.0, 1.0}};

// Scrambles all 64 bits so that nearby inputs give unrelated outputs. Unsigned arithmetic wraps,
// so no step can overflow.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A number in [0, 1) that depends only on the arguments.
double Uniform(unsigned seed, std::int64_t a, std::int64_t b) {
  // Chains the seed and both arguments through Mix, so Uniform(seed, 5, 1) and Uniform(seed, 1, 5)
  // differ.
  const std::uint64_t h =
      Mix(Mix(Mix(seed) ^ static_cast<std::uint64_t>(a)) ^ static_cast<std::uint64_t>(b));
  // Keeps the top 53 bits and scales by 2^-53, so the result fits a double exactly and stays below
  // 1.
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Turns an FM function name into the int64 that Uniform takes: each byte is xored in and the hash
// multiplied, with wrapping. The same name always gives the same value.
std::int64_t TextHash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::int64_t>(h);
}

// Values are built with the precision in which they are read back, so that the state file holds
// exactly what the program read.
double Round3(double value) { return std::round(value * 1000.0) / 1000.0; }

bool Exactly(const std::string& text, const char* function) { return text == function; }

// True when the text begins with the prefix; the rest goes to `argument`.
bool After(const std::string& text, std::string_view prefix, std::string* argument) {
  // The text must be strictly longer than the prefix, so "3.0.4." alone matches no family and an
  // argument is never empty. For example, "2.0.5.2.1000" with prefix "2.0.5.2." gives "1000".
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  *argument = text.substr(prefix.size());
  return true;
}

// Accepts any number ParseNumber accepts if it is whole: "1e3" gives 1000, "12.0" gives 12, "1.5"
// gives nothing.
std::optional<int> WholeNumber(const std::string& text) {
  const auto number = scpi::ParseNumber(text);
  // The limit of 1e9 keeps the cast to int in range.
  if (!number || *number != std::floor(*number) || std::abs(*number) > 1e9) return std::nullopt;
  return static_cast<int>(*number);
}

// "T.N": a table number and a second number.
bool TableAndNumber(const std::string& text, int* table, std::string* rest) {
  // The split is at the first dot only: "T.0.5" gives table T and rest "0.5", which callers parse
  // further. A table part that is not a whole number fails.
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  const std::optional<int> id = WholeNumber(text.substr(0, dot));
  if (!id) return false;
  *table = *id;
  *rest = text.substr(dot + 1);
  return true;
}

// A service-function answer of numbers: "0" for success, then each number with one decimal point.
std::string NumbersAnswer(std::initializer_list<double> numbers) {
  // The numbers join with '.' after the leading "0", so the dots both separate the numbers and
  // stand inside each one.
  std::string answer = "0";
  for (const double number : numbers) answer += '.' + platform::FixedText(number, 1);
  return answer;
}

// Compares exactly and with case, so "b9" is not "B9".
bool Contains(const std::vector<std::string>& options, const char* option) {
  for (const std::string& o : options) {
    if (o == option) return true;
  }
  return false;
}

// Tries each start position and compares without regard to case, so "syst:pass" contains "PASS".
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  }
  return false;
}

}  // namespace

// The scenario's passwords replace the built-in ones only when they are not empty. Without a state
// directory, or when the load fails, working_ starts empty and every read-back answers 0.
SimulatedAnalyzer::SimulatedAnalyzer(const AnalyzerScenario& scenario, Bench& bench,
                                     MessageLog* log, std::string stateDirectory)
    : Ieee488Instrument("analyzer", log),
      scenario_(scenario),
      bench_(bench),
      layout_(BuildCorrectionLayout(scenario.model, scenario.preselector, scenario.newFrontend)),
      stateDirectory_(std::move(stateDirectory)) {
  const instruments::ServicePasswords builtIn;
  firstPassword_ = scenario.firstPassword.empty() ? builtIn.first : scenario.firstPassword;
  secondPassword_ = scenario.secondPassword.empty() ? builtIn.second : scenario.secondPassword;
  if (stateDirectory_.empty()) return;
  if (!LoadEepromImage(stateDirectory_, scenario.serialNumber, &eeproms_, &stateError_)) return;
  // What the EEPROMs hold is what the analyzer works with until it measures anew.
  for (const auto& [module, store] : eeproms_) {
    for (const auto& [table, points] : store.corrections) {
      for (const auto& [point, value] : points) working_.corrections[table][point] = value;
    }
    working_.calFrequencyErrors.insert(store.calFrequencyErrors.begin(),
                                       store.calFrequencyErrors.end());
    working_.calSignalErrors.insert(store.calSignalErrors.begin(), store.calSignalErrors.end());
    working_.temperatureCoefficients.insert(store.temperatureCoefficients.begin(),
                                            store.temperatureCoefficients.end());
    // Only a module that holds a value overwrites the one taken so far.
    if (store.tcxoDac) working_.tcxoDac = store.tcxoDac;
    if (store.tgLevelError) working_.tgLevelError = store.tgLevelError;
    for (const auto& [function, points] : store.fmCalibration) {
      working_.fmCalibration[function].insert(points.begin(), points.end());
    }
  }
}

// The accessors copy their state while holding mutex_, so a caller gets a snapshot and no
// reference into the analyzer.
bool SimulatedAnalyzer::InServiceLevel() const {
  std::lock_guard lock(mutex_);
  return serviceLevel_;
}

CorrectionStore SimulatedAnalyzer::WorkingData() const {
  std::lock_guard lock(mutex_);
  return working_;
}

EepromImage SimulatedAnalyzer::Eeproms() const {
  std::lock_guard lock(mutex_);
  return eeproms_;
}

std::string SimulatedAnalyzer::stateError() const {
  std::lock_guard lock(mutex_);
  return stateError_;
}

// Joins manufacturer, model, serial number and firmware with commas.
std::string SimulatedAnalyzer::Identification() const {
  return scenario_.manufacturer + "," + scenario_.model + "," + scenario_.serialNumber + "," +
         scenario_.firmware;
}

std::string SimulatedAnalyzer::Options() const {
  // Without options the answer is "0"; otherwise the options are joined with commas, such as
  // "B9,B4".
  if (scenario_.options.empty()) return "0";
  std::string text;
  for (const std::string& option : scenario_.options) text += (text.empty() ? "" : ",") + option;
  return text;
}

// MMEM:LOAD:AUTO calls this as well. Clearing measurementSetUp_ and fmMeasurement_ makes the
// measuring functions answer "0" until their start functions run again.
void SimulatedAnalyzer::Reset() {
  // The service level survives a reset; the measurement settings do not.
  measurementSetUp_ = false;
  fmMeasurement_ = false;
  powerMeterOn_ = false;
  externalReferenceSelected_ = false;
}

// A scenario fault keyed "*CAL?" decides the answer; otherwise calibration reports "0".
std::string SimulatedAnalyzer::Calibrate() { return FaultAnswer("*CAL?").value_or("0"); }

// Copies each raw unit, ';' between them, and replaces whatever follows a password header with a
// fixed mask. For example, "SYST:PASS 'abc'\n" is logged as "SYST:PASS '********'", with the
// terminator also dropped. "SYST:PASS:RES" with nothing after it is kept as sent.
std::string SimulatedAnalyzer::MaskForLog(std::string_view message) const {
  std::string masked;
  bool first = true;
  for (const std::string_view unit : scpi::SplitRawUnits(message)) {
    if (!first) masked += ';';
    first = false;
    std::size_t start = 0;
    while (start < unit.size() && (unit[start] == ' ' || unit[start] == '\t')) ++start;
    std::size_t end = start;
    // The header ends at a blank, a quote or a line end, so "SYST:PASS'abc'" is masked as well.
    while (end < unit.size() && unit[end] != ' ' && unit[end] != '\t' && unit[end] != '\'' &&
           unit[end] != '"' && unit[end] != '\n' && unit[end] != '\r') {
      ++end;
    }
    const std::string_view header = unit.substr(start, end - start);
    std::string_view rest = unit.substr(end);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Only the terminator after the header counts as no argument.
    const bool argument = !rest.empty() && rest.front() != '\n' && rest.front() != '\r';
    // Whatever follows a password header never reaches the log, nor its length.
    if (ContainsIgnoringCase(header, "PASS") && argument) {
      // Leading blanks of the unit are kept, because the copy starts at the unit's beginning.
      masked += std::string(unit.substr(0, end)) + " '********'";
    } else {
      masked += unit;
    }
  }
  return masked;
}

// Returns false for a header it does not handle and leaves that unit to its caller; true means the
// unit was handled, even when an error was queued. is() ignores whether the unit is a query, so
// DIAG:SERV:SFUN runs as a command and as a query.
bool SimulatedAnalyzer::ExecuteUnit(const scpi::ProgramUnit& unit, std::string* answer) {
  const auto is = [&](const char* pattern) { return scpi::HeaderMatches(pattern, unit.header); };
  const auto command = [&](const char* pattern) { return !unit.query && is(pattern); };
  const auto query = [&](const char* pattern) { return unit.query && is(pattern); };
  // Only checks the value. It is not kept, so these settings have no effect beyond a
  // missing-parameter or illegal-value error.
  const auto setting = [&](auto parse) {
    if (!parse(unit.arguments))
      AddError(unit.arguments.empty() ? kMissingParameter : kIllegalParameterValue);
  };

  if (is("DIAGnostic:SERVice:SFUNction")) {
    ServiceFunction(unit, answer);
  } else if (query("DIAGnostic:SERVice:HWINfo")) {
    if (NoParameter(unit)) *answer = HardwareInformation(scenario_);
  } else if (command("SYSTem:PASSword:RESet")) {
    // The only way back out of the service level: a reset leaves it set.
    if (NoParameter(unit)) serviceLevel_ = false;
  } else if (command("SYSTem:PASSword[:CENable]")) {
    Password(unit);
  } else if (command("SYSTem:DISPlay:UPDate") || command("CALibration:STATe") ||
             command("INITiate:CONTinuous")) {
    setting(scpi::ParseBoolean);
  } else if (command("INITiate[:IMMediate]")) {
    NoParameter(unit);
  } else if (command("[SENSe]:FREQuency:CENTer") || command("[SENSe]:PMETer:FREQuency")) {
    setting(scpi::ParseFrequency);
  } else if (command("[SENSe]:PMETer:STATe")) {
    PowerMeterState(unit);
  } else if (query("FETCh:PMETer")) {
    FetchPowerMeter(unit, answer);
  } else if (command("CALibration:PMETer:ZERO:AUTO")) {
    if (!scenario_.powerMeter) AddError(kHardwareMissing, "power sensor");
  } else if (command("[SENSe]:ROSCillator:SOURce")) {
    // The argument is matched like a header, so EXT, external, INT and Internal are all accepted.
    const bool external = scpi::HeaderMatches("EXTernal", unit.arguments);
    if (external || scpi::HeaderMatches("INTernal", unit.arguments)) {
      externalReferenceSelected_ = external;
    } else {
      AddError(unit.arguments.empty() ? kMissingParameter : kIllegalParameterValue);
    }
  } else if (query("STATus:QUEStionable:FREQuency:CONDition")) {
    // Bit 8: the external reference is selected but no signal is there to lock to.
    if (NoParameter(unit))
      *answer = externalReferenceSelected_ && !scenario_.externalReference ? "256" : "0";
  } else if (command("MMEMory:LOAD:AUTO")) {
    // The same as a reset, which leaves the service level set.
    Reset();  // the factory settings
  } else {
    return false;
  }
  return true;
}

void SimulatedAnalyzer::Password(const scpi::ProgramUnit& unit) {
  // An unquoted password is a data type error rather than a wrong password. Either password grants
  // the service level.
  const std::optional<std::string> password = scpi::ParseQuotedString(unit.arguments);
  if (!password) {
    AddError(unit.arguments.empty() ? kMissingParameter : kDataTypeError);
  } else if (*password == firstPassword_ || *password == secondPassword_) {
    serviceLevel_ = true;
  } else {
    AddError(kIllegalParameterValue, "password");
  }
}

void SimulatedAnalyzer::PowerMeterState(const scpi::ProgramUnit& unit) {
  // Switching the meter off works without a sensor; switching it on without one queues an error
  // and leaves the state unchanged.
  const std::optional<bool> on = scpi::ParseBoolean(unit.arguments);
  if (!on) {
    AddError(unit.arguments.empty() ? kMissingParameter : kIllegalParameterValue);
  } else if (*on && !scenario_.powerMeter) {
    AddError(kHardwareMissing, "power sensor");
  } else {
    powerMeterOn_ = *on;
  }
}

void SimulatedAnalyzer::FetchPowerMeter(const scpi::ProgramUnit& unit, std::string* answer) {
  // Checks in this order: no parameter, a sensor present, the meter switched on. The first failure
  // decides the error.
  if (!NoParameter(unit)) return;
  if (!scenario_.powerMeter) return AddError(kHardwareMissing, "power sensor");
  if (!powerMeterOn_) return AddError(kSettingsConflict, "power meter off");
  // The reading ignores the frequency: a generator at -20 dBm with RF on gives "-20.300".
  const GeneratorOutput output = bench_.Output();
  *answer =
      platform::FormatText("%.3f", output.rfOn ? output.level - kPowerMeterLoss : kPowerMeterNoise);
}

std::optional<std::string> SimulatedAnalyzer::FaultAnswer(const std::string& function) const {
  for (const auto& [key, answer] : scenario_.serviceFunctionAnswers) {
    const bool everyArgument = key.size() >= 2 && key.compare(key.size() - 2, 2, ".*") == 0;
    if (key == function ||
        (everyArgument && function.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0 &&
         function.size() >= key.size())) {
      return answer;
    }
  }
  return std::nullopt;
}

void SimulatedAnalyzer::ServiceFunction(const scpi::ProgramUnit& unit, std::string* answer) {
  // Checks in this order: a quoted argument, then the service level. Only after both does a fault
  // answer or a handler run.
  const std::optional<std::string> function = scpi::ParseQuotedString(unit.arguments);
  if (!function) return AddError(unit.arguments.empty() ? kMissingParameter : kDataTypeError);
  if (!serviceLevel_) return AddError(kCommandProtected, "service level required");
  if (unit.query) {
    // Fault answers replace only the answers to queries. A command still runs the real handler,
    // and its effects on working_ and the EEPROMs take place.
    if (const std::optional<std::string> fault = FaultAnswer(*function)) {
      *answer = *fault;
      return;
    }
  }
  const std::optional<std::string> result = RunServiceFunction(*function);
  // An unknown function, or a handler that refuses its argument, becomes one illegal-value error
  // naming the function.
  if (!result) return AddError(kIllegalParameterValue, "service function " + *function);
  if (unit.query) *answer = *result;
}

// How a service function is matched to its handler: as the whole function, or as a family whose
// argument follows the prefix.
enum class ServiceMatch { kExactly, kAfter };

// One row of the dispatch table: the function text, how it is matched, and the member function
// that answers it.
struct SimulatedAnalyzer::ServiceHandler {
  const char* function;
  ServiceMatch match;
  std::optional<std::string> (SimulatedAnalyzer::*handle)(const ServiceCall& call);
};

// The service functions the analyzer knows. The first entry that matches answers, so a whole
// function stands before the family prefix that would take it too.
const SimulatedAnalyzer::ServiceHandler SimulatedAnalyzer::kServiceHandlers[] = {
    // Identification and limits.
    {"10.14.40.10", ServiceMatch::kExactly, &SimulatedAnalyzer::PreselectorInfo},
    {"10.3.41.2.1", ServiceMatch::kExactly, &SimulatedAnalyzer::AttenuatorLimits},
    {"10.3.41.2.0", ServiceMatch::kExactly, &SimulatedAnalyzer::AdditionalAttenuatorLimits},
    {"10.3.41.5.0", ServiceMatch::kExactly, &SimulatedAnalyzer::PreampAttenuationLimit},
    {"10.3.41.1.0", ServiceMatch::kExactly, &SimulatedAnalyzer::FrequencyRanges},

    // Reference oscillator.
    {"2.3.12", ServiceMatch::kExactly, &SimulatedAnalyzer::ReferenceCalibration},
    {"2.3.12.1.0", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"2.3.12.1.1", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"2.3.12.3", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"3.0.8.22004.1", ServiceMatch::kExactly, &SimulatedAnalyzer::ReferenceDacValue},

    // Preselector bands.
    {"2.3.16.0", ServiceMatch::kExactly, &SimulatedAnalyzer::PreselectorBand},
    {"2.3.20.0", ServiceMatch::kExactly, &SimulatedAnalyzer::PreselectorBand},
    {"2.3.16.7.", ServiceMatch::kAfter, &SimulatedAnalyzer::PreselectorBand},
    {"2.3.20.", ServiceMatch::kAfter, &SimulatedAnalyzer::PreselectorBand},

    // Measurement set-up, IF alignment, cal frequency and cal signal.
    {"2.0.5.0", ServiceMatch::kExactly, &SimulatedAnalyzer::SetUpMeasurement},
    {"2.0.5.0.1", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"2.0.24.0.1", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"2.0.24.0.2", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"0.7.1", ServiceMatch::kExactly, &SimulatedAnalyzer::IfAlignment},
    {"2.0.5.1", ServiceMatch::kExactly, &SimulatedAnalyzer::CalFrequencyLevel},
    {"2.0.5.1.", ServiceMatch::kAfter, &SimulatedAnalyzer::CalFrequencyLevelOfPath},
    {"2.0.5.3", ServiceMatch::kExactly, &SimulatedAnalyzer::CalSignalLevel},
    {"3.0.8.", ServiceMatch::kAfter, &SimulatedAnalyzer::StoredLevelError},

    // The frequency points.
    {"2.0.5.2.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.8.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.7.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.9.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.10.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.12.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.11.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"2.0.5.13.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrequencyPoint},
    {"3.0.4.", ServiceMatch::kAfter, &SimulatedAnalyzer::CorrectionValue},

    // Tracking generator, end of the measurement, temperature coefficients.
    {"2.0.5.4.", ServiceMatch::kAfter, &SimulatedAnalyzer::TrackingGeneratorLevel},
    {"2.0.5.5", ServiceMatch::kExactly, &SimulatedAnalyzer::EndMeasurement},
    {"3.0.7", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"3.0.13.", ServiceMatch::kAfter, &SimulatedAnalyzer::PositiveTemperatureCoefficient},
    {"3.0.14.", ServiceMatch::kAfter, &SimulatedAnalyzer::NegativeTemperatureCoefficient},
    {"2.0.5.20.", ServiceMatch::kAfter, &SimulatedAnalyzer::FrontendSerial},

    // FM frontend.
    {"2.0.5.21", ServiceMatch::kExactly, &SimulatedAnalyzer::FmHardware},
    {"2.0.5.25", ServiceMatch::kExactly, &SimulatedAnalyzer::StartFmMeasurement},
    {"2.0.5.35", ServiceMatch::kExactly, &SimulatedAnalyzer::EndFmMeasurement},
    {"2.0.5.30.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointHighLevel},
    {"2.0.5.26.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointLowLevel},
    {"2.0.5.31.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointHighLevel},
    {"2.0.5.27.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointLowLevel},
    {"2.0.5.32.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointHighLevel},
    {"2.0.5.28.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointLowLevel},
    {"2.0.5.33.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointHighLevel},
    {"2.0.5.29.", ServiceMatch::kAfter, &SimulatedAnalyzer::FmPointLowLevel},

    // Power meter and EEPROMs.
    {"1.99.2.1.1", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"1.99.2.1.0", ServiceMatch::kExactly, &SimulatedAnalyzer::Done},
    {"3.3.1", ServiceMatch::kExactly, &SimulatedAnalyzer::SaveFrontendEeprom},
    {"3.14.1", ServiceMatch::kExactly, &SimulatedAnalyzer::SavePreselectorEeprom},
    {"3.18.1", ServiceMatch::kExactly, &SimulatedAnalyzer::SaveFmFrontendEeprom},
    {"3.19.1", ServiceMatch::kExactly, &SimulatedAnalyzer::SaveExtensionBoardEeprom},
};

std::optional<std::string> SimulatedAnalyzer::RunServiceFunction(const std::string& f) {
  for (const ServiceHandler& handler : kServiceHandlers) {
    // The matched text travels with the call, so FrequencyPoint and FmPoint can tell which family
    // of a shared handler was hit.
    ServiceCall call{handler.function, {}};
    const bool matches = handler.match == ServiceMatch::kExactly
                             ? Exactly(f, handler.function)
                             : After(f, handler.function, &call.argument);
    if (matches) return (this->*handler.handle)(call);
  }
  return std::nullopt;
}

// Acknowledges a function the simulation only has to accept.
std::optional<std::string> SimulatedAnalyzer::Done(const ServiceCall&) { return "1"; }

std::optional<std::string> SimulatedAnalyzer::PreselectorInfo(const ServiceCall&) {
  return PreselectorInformation(scenario_);
}

std::optional<std::string> SimulatedAnalyzer::AttenuatorLimits(const ServiceCall&) {
  return NumbersAnswer({30, 0, 0, 0, 5});
}

std::optional<std::string> SimulatedAnalyzer::AdditionalAttenuatorLimits(const ServiceCall&) {
  // The model is compared without regard to case, so "dxq-3n" also reports 30.
  const double additional = strcasecmp(scenario_.model.c_str(), "DXQ-3N") == 0   ? 30
                            : strcasecmp(scenario_.model.c_str(), "DXQ-18") == 0 ? 20
                                                                                 : 0;
  return NumbersAnswer({additional, 0, 0, 0, 5});
}

std::optional<std::string> SimulatedAnalyzer::PreampAttenuationLimit(const ServiceCall&) {
  return NumbersAnswer({20});
}

// Reports the ranges of path 0 as "0.<count>", then start and stop of each range, then the reach
// beyond 3 GHz. Two ranges give "0.2" followed by five more numbers.
std::optional<std::string> SimulatedAnalyzer::FrequencyRanges(const ServiceCall&) {
  const auto& ranges = layout_.paths[0];
  std::string answer = "0." + std::to_string(ranges.size());
  for (const CorrectionRange& range : ranges)
    answer += platform::FormatText(".%.1f.%.1f", range.start, range.stop);
  // The 18 GHz model reports what it reaches beyond 3 GHz.
  const bool extended = strcasecmp(scenario_.model.c_str(), "DXQ-18") == 0;
  return answer + platform::FormatText(".%.1f", extended ? 1.5e10 : 0.0);
}

std::optional<std::string> SimulatedAnalyzer::ReferenceCalibration(const ServiceCall&) {
  return CalibrateReference();
}

std::optional<std::string> SimulatedAnalyzer::ReferenceDacValue(const ServiceCall&) {
  // A measured or loaded DAC value takes precedence over the scenario's.
  return std::to_string(working_.tcxoDac.value_or(scenario_.dacValue));
}

std::optional<std::string> SimulatedAnalyzer::PreselectorBand(const ServiceCall&) {
  return scenario_.preselector ? "1" : "0";
}

std::optional<std::string> SimulatedAnalyzer::SetUpMeasurement(const ServiceCall&) {
  measurementSetUp_ = true;
  return "1";
}

std::optional<std::string> SimulatedAnalyzer::IfAlignment(const ServiceCall&) {
  // Alignment succeeds only with the generator's RF off.
  return bench_.Output().rfOn ? "0" : "1";
}

std::optional<std::string> SimulatedAnalyzer::CalFrequencyLevel(const ServiceCall&) {
  // With preselector, the per-path family "2.0.5.1.N" measures instead, and this function only
  // answers "0".
  return scenario_.preselector ? "0" : MeasureCalFrequency(0, kCalFrequencyLevel, false);
}

// "2.0.5.1.N": N 0 to 7 measures a path at one of its levels with preselector; any other N reads
// back the stored level error of table N.
std::optional<std::string> SimulatedAnalyzer::CalFrequencyLevelOfPath(const ServiceCall& call) {
  const std::optional<int> number = WholeNumber(call.argument);
  if (!number) return std::nullopt;
  // N 0 to 7 measures; any other whole number, including a negative one, is a table for ReadBack.
  if (*number >= 0 && *number <= 7) {
    if (!scenario_.preselector) return "0";
    const CalFrequencyFunction& which = kCalFrequencyFunctions[*number / 2];
    const bool second = *number % 2 == 1;
    return MeasureCalFrequency(which.path, second ? which.secondLevel : which.firstLevel, second);
  }
  return ReadBack(working_.calFrequencyErrors, *number);
}

std::optional<std::string> SimulatedAnalyzer::CalSignalLevel(const ServiceCall&) {
  return MeasureCalSignal();
}

// "3.0.8.T.N": the tracking generator's level error (T 22005, N 1) or the cal-signal error of
// table T (N 3 or 7).
std::optional<std::string> SimulatedAnalyzer::StoredLevelError(const ServiceCall& call) {
  int table = 0;
  std::string rest;
  if (!TableAndNumber(call.argument, &table, &rest)) return std::nullopt;
  // Only this exact table and number read the tracking-generator error. An unmeasured error reads
  // as the expected level, so without preselector "-2.000".
  if (table == 22005 && rest == "1") {
    const double expected = scenario_.preselector ? kTrackingGeneratorExpectedWithPreselector
                                                  : kTrackingGeneratorExpected;
    return platform::FormatText("%.3f", working_.tgLevelError.value_or(expected));
  }
  // N 3 and 7 give the same value; any other N fails.
  if (rest == "3" || rest == "7") return ReadBack(working_.calSignalErrors, table);
  return std::nullopt;
}

std::optional<std::string> SimulatedAnalyzer::FrequencyPoint(const ServiceCall& call) {
  // The handler is shared, so the matched prefix picks the entry. For example, "2.0.5.8.150"
  // measures path 1 at 1.5 MHz and -30 dBm. Without preselector, "2.0.5.2.1000" measures path 0 at
  // 1 GHz and -20 dBm.
  for (const PointFunction& point : kPointFunctions) {
    if (call.matched != point.prefix) continue;
    const std::optional<int> number = WholeNumber(call.argument);
    // Point 0 (0 Hz) passes here; a negative number is an error.
    if (!number || *number < 0) return std::nullopt;
    const bool preselector = scenario_.preselector;
    if (point.preselectorPart && !preselector) return "0";
    const double level =
        point.path == 0 && !preselector ? kPathZeroLevelWithoutPreselector : point.level;
    return MeasurePoint(point.path, *number * point.unit, point.unit, level, point.preselectorPart);
  }
  return std::nullopt;
}

// "3.0.4.T.N": the stored correction value of point N of table T.
std::optional<std::string> SimulatedAnalyzer::CorrectionValue(const ServiceCall& call) {
  int table = 0;
  std::string rest;
  if (!TableAndNumber(call.argument, &table, &rest)) return std::nullopt;
  const CorrectionRange* range = layout_.FindRangeOfTable(table);
  const std::optional<int> point = WholeNumber(rest);
  // Point numbers run from 1 to PointCount() + 1. A table outside the layout is an error, while a
  // table that was never measured reads "0.000".
  if (range == nullptr || !point || *point < 1 || *point > range->PointCount() + 1)
    return std::nullopt;
  const auto values = working_.corrections.find(table);
  if (values == working_.corrections.end()) return "0.000";
  const auto value = values->second.find(*point);
  return platform::FixedText(value == values->second.end() ? 0.0 : value->second, 3);
}

std::optional<std::string> SimulatedAnalyzer::TrackingGeneratorLevel(const ServiceCall& call) {
  // The argument only has to be a number; its value is not used.
  if (!scpi::ParseNumber(call.argument)) return std::nullopt;
  return MeasureTrackingGenerator();
}

std::optional<std::string> SimulatedAnalyzer::EndMeasurement(const ServiceCall&) {
  measurementSetUp_ = false;
  return "1";
}

std::optional<std::string> SimulatedAnalyzer::PositiveTemperatureCoefficient(
    const ServiceCall& call) {
  return StoreTemperatureCoefficient(call.argument, false);
}

std::optional<std::string> SimulatedAnalyzer::NegativeTemperatureCoefficient(
    const ServiceCall& call) {
  return StoreTemperatureCoefficient(call.argument, true);
}

// "T.C": coefficient C of table T, stored with its sign turned when `negative`; a table the
// analyzer does not have fails.
std::optional<std::string> SimulatedAnalyzer::StoreTemperatureCoefficient(
    const std::string& argument, bool negative) {
  int table = 0;
  std::string rest;
  // For example, "T.0.5" stores 0.5 for table T, or -0.5 for the negative family. A table the
  // layout lacks answers "0" instead of an error, and nothing is stored.
  if (!TableAndNumber(argument, &table, &rest)) return std::nullopt;
  const std::optional<double> coefficient = scpi::ParseNumber(rest);
  if (!coefficient) return std::nullopt;
  if (layout_.FindTable(table) == nullptr) return "0";
  working_.temperatureCoefficients[table] = negative ? -*coefficient : *coefficient;
  return "1";
}

std::optional<std::string> SimulatedAnalyzer::FrontendSerial(const ServiceCall& call) {
  // The whole argument must equal the scenario's serial exactly.
  return call.argument == scenario_.frontendSerial ? "1" : "0";
}

bool SimulatedAnalyzer::HasFmHardware() const {
  return scenario_.fmFrontend || scenario_.extensionBoard;
}

std::optional<std::string> SimulatedAnalyzer::FmHardware(const ServiceCall&) {
  return HasFmHardware() ? "1" : "0";
}

std::optional<std::string> SimulatedAnalyzer::StartFmMeasurement(const ServiceCall&) {
  // Without FM hardware the FM measurement stays off, so every FM point answers "0".
  fmMeasurement_ = HasFmHardware();
  return HasFmHardware() ? "1" : "0";
}

std::optional<std::string> SimulatedAnalyzer::EndFmMeasurement(const ServiceCall&) {
  fmMeasurement_ = false;
  return HasFmHardware() ? "1" : "0";
}

std::optional<std::string> SimulatedAnalyzer::FmPointHighLevel(const ServiceCall& call) {
  return FmPoint(call, 5.0);
}

std::optional<std::string> SimulatedAnalyzer::FmPointLowLevel(const ServiceCall& call) {
  return FmPoint(call, -25.0);
}

// "F.N": the FM calibration point N (10 kHz units) of function F, measured at `nominalLevel`; the
// function is stored under its name without the argument.
std::optional<std::string> SimulatedAnalyzer::FmPoint(const ServiceCall& call,
                                                      double nominalLevel) {
  const std::optional<int> number = WholeNumber(call.argument);
  if (!number || *number <= 0) return std::nullopt;
  const std::string function(call.matched.substr(0, call.matched.size() - 1));
  return MeasureFm(function, *number, nominalLevel);
}

std::optional<std::string> SimulatedAnalyzer::SaveFrontendEeprom(const ServiceCall&) {
  return SaveEeprom("frontend");
}

std::optional<std::string> SimulatedAnalyzer::SavePreselectorEeprom(const ServiceCall&) {
  return SaveEeprom("preselector");
}

std::optional<std::string> SimulatedAnalyzer::SaveFmFrontendEeprom(const ServiceCall&) {
  return SaveEeprom("fmFrontend");
}

std::optional<std::string> SimulatedAnalyzer::SaveExtensionBoardEeprom(const ServiceCall&) {
  return SaveEeprom("extensionBoard");
}

// A signal counts only if RF is on, it lies within the bandwidth of the asked frequency, and it is
// at least -60 dBm. A generator at 1 GHz + 50 kHz is received when looking at 1 GHz with 100 kHz.
std::optional<double> SimulatedAnalyzer::ReceivedLevel(double frequency, double bandwidth) const {
  const GeneratorOutput output = bench_.Output();
  if (!output.rfOn || std::abs(output.frequency - frequency) > bandwidth) return std::nullopt;
  if (output.level < kWeakestSignal) return std::nullopt;
  return output.level;
}

std::string SimulatedAnalyzer::CalibrateReference() {
  // The reference needs the generator near 1 GHz; the DAC value found is always the scenario's.
  if (!ReceivedLevel(1e9, kFixedFrequencyBandwidth)) return "0";
  working_.tcxoDac = scenario_.dacValue;
  return "1";
}

// Fixed by the seed and the table, so every run with the same scenario builds the same curve. A
// table outside the layout counts as 0 dB attenuation without preamplifier.
double SimulatedAnalyzer::ModelValue(int table, double frequency) const {
  const CorrectionTable* info = layout_.FindTable(table);
  const double attenuation = info != nullptr ? info->attenuation : 0.0;
  const bool preamp = info != nullptr && info->preamp;
  const auto u = [&](int k) { return Uniform(scenario_.seed, table, k); };
  // A smooth response per setting: an offset, a gentle tilt and a slow ripple, well inside the
  // absolute and gradient limits.
  const double base = 1.0 + 3.0 * u(0) + 0.04 * attenuation + (preamp ? 1.0 : 0.0);
  const double tilt = 0.3 * u(1);  // dB/GHz
  const double ripple = 0.1 + 0.4 * u(2);
  const double period = 1.0 + 2.0 * u(3);  // GHz
  const double phase = 2.0 * std::numbers::pi * u(4);
  const double gigahertz = frequency / 1e9;
  return base + tilt * gigahertz +
         ripple * std::sin(2.0 * std::numbers::pi * gigahertz / period + phase);
}

double SimulatedAnalyzer::Noise(int table, int point) const {
  // Up to +/-0.02 dB, fixed for each table and point, so measuring a point again gives the same
  // value.
  return 0.04 * (Uniform(scenario_.seed, table, 1000 + point) - 0.5);
}

std::optional<double> SimulatedAnalyzer::FaultValue(int table, double frequency, double unit,
                                                    double modelValue) const {
  for (const ValueFault& fault : scenario_.valueFaults) {
    // A fault applies within half a unit of its frequency: with 1 MHz units, within 500 kHz. Table
    // 0 applies to every table. The first matching fault wins.
    if (std::abs(fault.frequency - frequency) > unit / 2 ||
        (fault.table != 0 && fault.table != table))
      continue;
    // An explicit value in the fault takes precedence over its kind.
    if (fault.value) return *fault.value;
    switch (fault.kind) {
      case ValueFaultKind::kTolerance: return kToleranceFaultValue;
      case ValueFaultKind::kAbsolute: return kAbsoluteFaultValue;
      case ValueFaultKind::kGradient: return modelValue + kGradientFaultStep;
    }
  }
  return std::nullopt;
}

std::string SimulatedAnalyzer::MeasurePoint(int path, double frequency, double unit,
                                            double nominalLevel, bool preselectorPart) {
  // Answers "0" without a set-up measurement, for a path the layout lacks, without a received
  // signal, or for a frequency outside every range of the path.
  if (!measurementSetUp_ || path >= static_cast<int>(layout_.paths.size())) return "0";
  const std::optional<double> level = ReceivedLevel(frequency, unit);
  if (!level) return "0";
  // A point in the overlap of two ranges belongs to each range on whose grid it lies; a point on
  // neither grid (a start frequency of the operator's choice) to every range that holds it.
  std::vector<const CorrectionRange*> holding;
  std::vector<const CorrectionRange*> onGrid;
  for (const CorrectionRange& range : layout_.paths[static_cast<std::size_t>(path)]) {
    if (!range.Holds(frequency)) continue;
    holding.push_back(&range);
    // A point is on a range's grid when the nearest grid frequency lies within one unit.
    if (std::abs(range.PointFrequency(range.PointNumber(frequency)) - frequency) <= unit)
      onGrid.push_back(&range);
  }
  if (holding.empty()) return "0";
  // A point held by a single range goes to it. In an overlap it goes only to the ranges on whose
  // grid it lies, or to all of them if it lies on none.
  const auto& ranges = holding.size() == 1 || onGrid.empty() ? holding : onGrid;
  // The analyzer assumes the level it asks for: a generator off by some dB shifts every value.
  const double offset = nominalLevel - *level;
  for (const CorrectionRange* range : ranges) {
    const int point = range->PointNumber(frequency);
    for (const CorrectionTable& table : range->tables) {
      // The second measurement with preselector serves the settings without preamplifier.
      if (preselectorPart && table.preamp) continue;
      const double model = ModelValue(table.id, frequency);
      const double value = FaultValue(table.id, frequency, unit, model)
                               .value_or(model + offset + Noise(table.id, point));
      // Measuring a point again overwrites its value.
      working_.corrections[table.id][point] = Round3(value);
    }
  }
  return "1";
}

std::string SimulatedAnalyzer::MeasureCalFrequency(int path, double nominalLevel,
                                                   bool secondLevel) {
  // Measures only the tables of the path's first range. The error is within +/-0.25 dB, shifted
  // like a point by the nominal level minus the received level.
  if (!measurementSetUp_ || path >= static_cast<int>(layout_.paths.size())) return "0";
  const std::optional<double> level = ReceivedLevel(kCalFrequency, kFixedFrequencyBandwidth);
  if (!level) return "0";
  for (const CorrectionTable& table : layout_.paths[static_cast<std::size_t>(path)][0].tables) {
    // At the second level the preamplifier tables keep their value from the first level.
    if (secondLevel && table.preamp) continue;
    const double error = 0.5 * (Uniform(scenario_.seed, table.id, 2000) - 0.5);
    working_.calFrequencyErrors[table.id] = Round3(error + nominalLevel - *level);
  }
  return "1";
}

std::string SimulatedAnalyzer::MeasureCalSignal() {
  // The internal cal signal: an external signal at the input would spoil it.
  if (!measurementSetUp_ || bench_.Output().rfOn) return "0";
  for (const auto& ranges : layout_.paths) {
    for (const CorrectionTable& table : ranges[0].tables) {
      working_.calSignalErrors[table.id] =
          Round3(0.4 * (Uniform(scenario_.seed, table.id, 3000) - 0.5));
    }
  }
  return "1";
}

std::string SimulatedAnalyzer::MeasureTrackingGenerator() {
  // Needs option "B9", a set-up measurement and the generator's RF off. The scenario's error takes
  // precedence; otherwise the result is 0.4 dB above the expected level, so -1.6 without
  // preselector.
  if (!Contains(scenario_.options, "B9") || !measurementSetUp_ || bench_.Output().rfOn) return "0";
  const double expected = scenario_.preselector ? kTrackingGeneratorExpectedWithPreselector
                                                : kTrackingGeneratorExpected;
  working_.tgLevelError = Round3(scenario_.tgLevelError.value_or(expected + 0.4));
  return "1";
}

std::string SimulatedAnalyzer::MeasureFm(const std::string& function, long argument,
                                         double nominalLevel) {
  if (!fmMeasurement_) return "0";
  // The argument is in 10 kHz steps and the signal must lie within 10 kHz. The error is within
  // +/-0.1 dB and depends on the function's name and the point.
  const std::optional<double> level = ReceivedLevel(static_cast<double>(argument) * 1e4, 1e4);
  if (!level) return "0";
  const double error = 0.2 * (Uniform(scenario_.seed, TextHash(function), argument) - 0.5);
  working_.fmCalibration[function][argument] = Round3(error + nominalLevel - *level);
  return "1";
}

std::string SimulatedAnalyzer::ReadBack(const std::map<int, double>& values, int table) {
  // A table outside the layout and an unmeasured table both read "0.000"; a stored value reads
  // with three decimals.
  if (layout_.FindTable(table) == nullptr) return "0.000";
  const auto value = values.find(table);
  return platform::FixedText(value == values.end() ? 0.0 : value->second, 3);
}

bool SimulatedAnalyzer::HasModule(const char* module) const {
  const std::string_view name(module);
  if (name == "preselector") return scenario_.preselector;
  if (name == "fmFrontend") return scenario_.fmFrontend;
  if (name == "extensionBoard") return scenario_.extensionBoard;
  // Any name other than the three optional modules counts as present.
  return true;  // the frontend
}

std::string SimulatedAnalyzer::SaveEeprom(const char* module) {
  if (!HasModule(module)) return "0";
  const std::string_view name(module);
  CorrectionStore store;
  // Tables split between frontend and preselector by IsFilterPathTable; only the frontend gets the
  // DAC value and the tracking-generator error. Both FM modules receive the whole FM calibration.
  if (name == "frontend" || name == "preselector") {
    // Each table's data goes to the module that holds the table.
    const bool filter = name == "preselector";
    const auto part = [&](const std::map<int, double>& all, std::map<int, double>* out) {
      for (const auto& [table, value] : all) {
        if (IsFilterPathTable(table) == filter) (*out)[table] = value;
      }
    };
    for (const auto& [table, points] : working_.corrections) {
      if (IsFilterPathTable(table) == filter) store.corrections[table] = points;
    }
    part(working_.calFrequencyErrors, &store.calFrequencyErrors);
    part(working_.calSignalErrors, &store.calSignalErrors);
    part(working_.temperatureCoefficients, &store.temperatureCoefficients);
    if (!filter) {
      store.tcxoDac = working_.tcxoDac;
      store.tgLevelError = working_.tgLevelError;
    }
  } else {
    store.fmCalibration = working_.fmCalibration;
  }
  // Replaces the module's whole store, so data of its tables that is missing from working_ is gone
  // from this module.
  eeproms_[module] = store;
  if (stateDirectory_.empty()) return "1";
  std::string error;
  // Writes the whole image on each save. A failed write keeps the error and answers "0", while
  // eeproms_ already holds the new store.
  if (!SaveEepromImage(stateDirectory_, scenario_.serialNumber, eeproms_, &error)) {
    stateError_ = error;
    return "0";
  }
  return "1";
}

}  // namespace sim
