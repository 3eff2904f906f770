// What the simulated bench simulates: the analyzer (model, options, firmware, hardware modules,
// service passwords, faults) and the generator (model, options), from a preset or a JSON file.
// The file format is described in the README, section "Simulated bench".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vxi11/fault.h"

namespace sim {

// Faults of an instrument's link (see Vxi11Faults); -1 is never.
struct LinkFaults {
  int closeAfterMessages = -1;
  int silentAfterMessages = -1;
  int answerDelayMs = 0;
};

enum class ValueFaultKind {
  kTolerance,  // a value outside the tolerance mask: 1000 dB
  kAbsolute,   // a value outside the absolute limits: 35 dB
  kGradient,   // a step of 10 dB against the neighbouring points
};

// A correction value that the analyzer builds wrongly at one frequency point.
struct ValueFault {
  double frequency = 0.0;  // Hz, of the point as the service function is asked for it
  int table = 0;           // correction-table number; 0: every setting of the point
  ValueFaultKind kind = ValueFaultKind::kTolerance;
  std::optional<double> value;  // instead of the kind's value
};

struct AnalyzerScenario {
  std::string manufacturer = "Kalvenhoff";
  std::string model = "DXQ-3N";
  std::string serialNumber = "101234/003";
  std::string firmware = "2.40";
  std::vector<std::string>
      options;  // e.g. "B4" (oven-controlled reference), "B9" (tracking generator)
  bool preselector = false;
  bool newFrontend = true;  // the frontend module's hardware state 05 or later
  bool fmFrontend = false;
  bool extensionBoard = false;  // X744
  std::string frontendSerial = "100345";
  // Given texts replace the ones built from the fields above.
  std::optional<std::string> hardwareInfo;
  std::optional<std::string> preselectorInfo;
  // The two service passwords the analyzer accepts; empty: the program's built-in ones.
  std::string firstPassword;
  std::string secondPassword;
  unsigned seed = 1;  // of the frequency response and its noise
  bool powerMeter = true;
  bool externalReference = false;      // a signal at the external reference input
  int dacValue = 128;                  // the TCXO tuning DAC value
  std::optional<double> tgLevelError;  // dB; default: a little off the expected value
  // Per service function ("2.0.5.0", "2.0.5.2.*" for every argument, or "*CAL?"), the answer it
  // gives instead of its own, e.g. "0", "2" or a letter.
  std::map<std::string, std::string> serviceFunctionAnswers;
  std::vector<ValueFault> valueFaults;
  LinkFaults link;
  vxi11::Vxi11Fault fault;  // kind kNone: none
};

struct GeneratorScenario {
  std::string manufacturer = "Kalvenhoff";
  std::string model = "GVX31KA";
  std::string serialNumber = "200117";
  std::string firmware = "3.10";
  // The answer to *OPT?, e.g. "GTW-K704"; empty: the model's usual options.
  std::vector<std::string> options;
  LinkFaults link;
  vxi11::Vxi11Fault fault;  // kind kNone: none
};

struct Scenario {
  AnalyzerScenario analyzer;
  GeneratorScenario generator;
};

// The presets: "dxq-3n", "dxq-18", "preselector", "preselector-fm".
std::vector<std::string> PresetNames();
std::optional<Scenario> PresetScenario(std::string_view name);

// A scenario from JSON text: an optional "preset" to start from, then "analyzer" and "generator"
// objects whose keys replace the preset's fields. Unknown keys and wrong types are refused with a
// message in `error`.
bool ParseScenario(std::string_view json, Scenario* scenario, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);

// The analyzer's answer to "diag:serv:hwin?" and to the preselector information query.
std::string HardwareInformation(const AnalyzerScenario& analyzer);
std::string PreselectorInformation(const AnalyzerScenario& analyzer);

}  // namespace sim
