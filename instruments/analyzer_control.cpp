/*
 * Drives the analyzer's identification and builds its model. Identify runs numbered setup steps
 * over the bus in a fixed order and parses identity, frontend serial, the preselector answer and
 * the limits from the replies. ConfigureModel turns an identification text into frequency limits,
 * per-path range lists and attenuator bounds. BuildSettingGrids then pairs every range of every
 * path with a list of settings, so the range lists must be in place before it runs. Whether the
 * preselector counts depends on both the preselector answer and the model, and that one answer
 * chooses the ranges and the tables. The one process-wide instance is reset with the rest of the
 * process state.
 */
#include "instruments/analyzer_control.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "bus/bus.h"
#include "output/console_output.h"
#include "platform/number_text.h"
#include "platform/process_state.h"

namespace instruments {
namespace {

using output::ConsoleColor;
using output::PrintMessage;

// rfind from position 0 only matches the prefix at the very start of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// strcasecmp makes the comparison case-insensitive, so a lowercase model text takes the same
// branch as the uppercase one.
bool SameModel(const std::string& model, const char* name) {
  return strcasecmp(model.c_str(), name) == 0;
}

// These models have their own fixed ranges and no preselector variant; a preselector that one of
// them reports must not switch the sequence to paths the model does not have.
bool HasFixedPaths(const std::string& model) {
  return SameModel(model, "DXQ-18") || SameModel(model, "DXQ-3N");
}

// The preselector's ranges on the filter paths; the first two depend on the frontend generation.
std::vector<FrequencyRange> FilterRanges(bool newFrontend) {
  // Neighbouring ranges overlap, for example 2.44e8 starts below the 2.56e8 where the second range
  // ends. With the newer frontend the first two ranges become {1e5, 7.71e7} and {7.4e7, 2.56e8}.
  return {{1e5, newFrontend ? 7.71e7 : 1.14e8},
          {newFrontend ? 7.4e7 : 1.02e8, 2.56e8},
          {2.44e8, 6.56e8},
          {6.44e8, 1.306e9},
          {1.294e9, 2.506e9},
          {2.494e9, 6e9}};
}

// The single range of every path that has no filter.
const std::vector<FrequencyRange> kFullRange = {{0, 6e9}};

// The 18 GHz model reports what its frequency extension adds to this.
constexpr double kUnextendedMaxFrequency = 3e9;

}  // namespace

AnalyzerControl::AnalyzerControl() {
  handle_ = 2;
  // The default address is the GPIB prefix followed by dev1, and the current address starts there.
  defaultAddress_ = std::string(bus::kGpibPrefix) + "dev1";
  address_ = defaultAddress_;
}

void AnalyzerControl::SendServicePassword(const std::string& password) {
  SendCommand("SYST:PASS '" + password + "'");
}

// Writes the query, then reads an answer of at most size bytes.
std::string AnalyzerControl::QueryAnswer(const char* query, std::size_t size) {
  SendCommand(query);
  return ReadResponse(size, true);
}

// Identify calls these steps out of numeric order (0, 1, 0, 4, 5, then 3, 10, 9, 6, 7, 8), because
// some steps depend on the results of others.
bool AnalyzerControl::ExecuteSetupStep(std::uint32_t step) {
  switch (step) {
    case 0: Write("*RST;*CLS"); break;
    case 1: Write("MMEMory:LOAD:AUTO 1,'FACTORY'"); break;
    case 2: SendServicePassword(passwords_.first); break;
    case 3: SendServicePassword(passwords_.second); break;
    case 4:
      identification_ = QueryAnswer("*IDN?", kResponseSize);
      // Only this step reports a failure, taken from the error word left by reading the
      // identification answer.
      return bus::GetStatusWords().iberr == 0;
    case 5: options_ = QueryAnswer("*OPT?", kResponseSize); break;
    case 6:
      SendCommand("diag:serv:sfun? '10.3.41.2.1'");
      ReadValueRecord(&attenuator_);
      break;
    case 7:
      SendCommand("diag:serv:sfun? '10.3.41.2.0'");
      ReadValueRecord(&additionalAttenuator_);
      break;
    case 8:
      SendCommand("diag:serv:sfun? '10.3.41.5.0'");
      ReadValue(&maxPreampAttenuation_);
      break;
    case 9:
      // The range list is asked for only without a preselector, so the preselector answer of step
      // 10 must already be held when this step runs.
      if (!HasPreselector()) {
        SendCommand("diag:serv:sfun? '10.3.41.1.0'");
        std::vector<ValuePair> pairs;
        ReadValueList(&pairs, &frequencyExtension_);
        std::vector<FrequencyRange> ranges;
        // Each value pair becomes one range, and together they form the only path.
        for (const auto& [start, stop] : pairs) ranges.push_back({start, stop});
        rangeLists_ = {ranges};
      }
      break;
    // The answer is cut to 64 bytes, and ReportsPreselector looks only at what follows its colon.
    case 10: preselectorInfo_ = QueryAnswer("diag:serv:sfun? '10.14.40.10'", 64); break;
    default: break;
  }
  return true;
}

// ExtractField supplies fields 1 to 3 of the identification. Slashes in the serial number become
// underscores, so 100005/003 is kept as 100005_003.
void AnalyzerControl::TakeIdentity() {
  model_ = ExtractField(identification_, 1);
  serialNumber_ = ExtractField(identification_, 2);
  std::replace(serialNumber_.begin(), serialNumber_.end(), '/', '_');
  firmwareVersion_ = ExtractField(identification_, 3);
}

void AnalyzerControl::TakeFrontendSerial() {
  static constexpr std::string_view kFrontend = "FRONTEND";
  // The serial is cleared first, so any early return leaves it empty.
  frontendSerial_.clear();
  if (hardwareInfo_.size() <= kFrontend.size() + 6) return;
  const std::size_t found = hardwareInfo_.find(kFrontend);
  if (found == std::string::npos) return;
  const std::size_t start = found + kFrontend.size() + 1;
  // In "BOARD X|FRONTEND 654321|...", the keyword found at 8 gives start 8 + 8 + 1 = 17 and the
  // six characters 654321.
  if (start < hardwareInfo_.size()) frontendSerial_ = hardwareInfo_.substr(start, 6);
}

bool AnalyzerControl::Identify(bool quiet) {
  // Reset, automatic setup load, and reset again, all before any query.
  ExecuteSetupStep(0);
  ExecuteSetupStep(1);
  ExecuteSetupStep(0);
  if (!ExecuteSetupStep(4) || !ExecuteSetupStep(5)) return false;

  SendCommand("diag:serv:hwin?");
  if (bus::GetStatusWords().iberr != 0) return true;  // nothing parsed, limits as they were
  hardwareInfo_ = ReadResponse(kResponseSize, true);
  TakeIdentity();
  TakeFrontendSerial();

  // Step 10 must come before step 9, because step 9's choice rests on HasPreselector, which reads
  // the preselector answer.
  ExecuteSetupStep(3);
  ExecuteSetupStep(10);
  IsNewFrontendHardware();
  ExecuteSetupStep(9);

  // Only the two known families take the computed limits; any other model keeps minFrequency_ and
  // maxFrequency_ as they were.
  if (!StartsWith(model_, "DXQ-") && !StartsWith(model_, "WQT-")) {
    if (!quiet) {
      PrintMessage("Warning! Analyzer (DXQ) not found, will use default values.\n\n",
                   ConsoleColor::Warning);
    }
  } else {
    // From the fixed base, not the limit held: identifying the analyzer again changes nothing.
    if (platform::TextToInt(model_.c_str() + 4) == 18) {
      // An extension of 2.5e8 gives 3.25e9, and one of 1.5e10 gives 1.8e10.
      maxFrequency_ = kUnextendedMaxFrequency + frequencyExtension_;
    }
    minFrequency_ = 1e7;
  }
  // True for a fixed-path model whose preselector answer has at least three characters after its
  // colon.
  if (ReportsPreselector() && !HasPreselector() && !quiet) {
    PrintMessage(platform::FormatText("Warning! The %s has no preselector paths; the preselector "
                                      "it reports is ignored.\n\n",
                                      model_.c_str()),
                 ConsoleColor::Warning);
  }

  // "2.40" of the expected "WQT_2.40_00" against the start of the firmware version.
  if (firmwareVersion_.compare(0, 4, std::string_view(kExpectedFirmware).substr(4, 4)) != 0 &&
      !quiet) {
    PrintMessage("Warning! Firmware and software version don't match!\n", ConsoleColor::Warning);
    PrintMessage(platform::FormatText("Firmware: %s\nSoftware: %s\n\n", firmwareVersion_.c_str(),
                                      kExpectedFirmware),
                 ConsoleColor::Warning);
  }

  // Each step is called before the results are combined, so all three run even when an earlier one
  // fails.
  const bool attenuator = ExecuteSetupStep(6);
  const bool additional = ExecuteSetupStep(7);
  const bool preamp = ExecuteSetupStep(8);
  return attenuator && additional && preamp;
}

void AnalyzerControl::ConfigureModel(const std::string& identification) {
  // The old range lists are dropped here, so every branch below sets them anew.
  identification_ = identification.substr(0, kMaxTextLength);
  TakeIdentity();
  rangeLists_.clear();
  if (StartsWith(model_, "DXQ-")) {
    // The number after the four-character prefix, in GHz: 7 gives 7e9, 18 gives 1.8e10, and the 3N
    // model gives 3e9.
    maxFrequency_ = platform::TextToDouble(model_.c_str() + 4) * 1e9;
    minFrequency_ = 1e7;
  }

  // These fixed bounds replace whatever Identify read; only the additional attenuator's maximum
  // differs per model.
  attenuator_.min = 0;
  attenuator_.max = 30;
  attenuator_.step = 5;
  additionalAttenuator_.min = 0;
  maxPreampAttenuation_ = 20;
  if (SameModel(model_, "DXQ-18")) {
    // Three ranges on one path, each overlapping the next by 100 MHz.
    rangeLists_ = {{{0, 6e9}, {5.9e9, 9e9}, {8.9e9, 2e10}}};
    additionalAttenuator_.max = 20;
  } else if (SameModel(model_, "DXQ-3N")) {
    rangeLists_ = {kFullRange};
    additionalAttenuator_.max = 30;
  } else if (!HasPreselector()) {
    rangeLists_ = {kFullRange};
    additionalAttenuator_.max = 0;
  } else {
    // Four paths alternate the full range with the six filter ranges. The frontend generation
    // comes from hardwareInfo_, so that text must be set beforehand to get the narrower first
    // ranges.
    const std::vector<FrequencyRange> filter = FilterRanges(IsNewFrontendHardware());
    rangeLists_ = {kFullRange, filter, kFullRange, filter};
    additionalAttenuator_.max = 0;
  }
  BuildSettingGrids();
}

void AnalyzerControl::ConfigureModel(const std::string& identification, bool preselector) {
  // The preselector query's answer: a fitted module gives its number after the colon.
  preselectorInfo_ = preselector ? "1:(as described)" : "1:";
  ConfigureModel(identification);
}

void AnalyzerControl::BuildSettingGrids() {
  // Both lists are rebuilt from nothing, so a model change leaves no path of the previous model.
  settingLists_.clear();
  rangeCounts_.clear();
  // One list per range of the model's paths, so that the grid and the ranges never disagree.
  for (std::size_t path = 0; path < rangeLists_.size(); ++path) {
    const std::size_t ranges = rangeLists_[path].size();
    rangeCounts_.push_back(static_cast<std::uint32_t>(ranges));
    settingLists_.emplace_back();
    for (std::size_t range = 0; range < ranges; ++range) {
      // With a preselector, each (path, range) has its own table. Without one, range k of every
      // path takes the attenuator cut of range k.
      settingLists_.back().push_back(HasPreselector() ? PreselectorTable(path, range)
                                                      : AttenuatorSettings(range));
    }
  }
}

SettingList AnalyzerControl::AttenuatorSettings(std::size_t range) const {
  SettingList settings;
  // Rows are taken by position; the bound of the attenuator is included.
  const SettingList& off = PreampOffTable(range);
  // With 0..30 in steps of 5 and an additional attenuator of 30, the bound is 60, so 13 preamp-off
  // rows (0 to 60) are taken. AttenuationEquals admits the bound itself despite rounding.
  const double bound = attenuator_.max + additionalAttenuator_.max;
  // A step of 0 would never advance a, so 5 is used instead.
  const double step = attenuator_.step != 0 ? attenuator_.step : 5;
  double a = attenuator_.min + additionalAttenuator_.min;
  for (std::size_t k = 0; k < off.size() && (a < bound || AttenuationEquals(a, bound)); ++k) {
    settings.push_back(off[k]);
    a += step;
  }
  // The preamplifier's bound is excluded.
  const SettingList& on = PreampOnTable(range);
  a = 0;
  // With a preamp bound of 20, a runs through 0, 5, 10 and 15, so four preamp-on rows follow. The
  // value 20 stays out even when rounding leaves a just below it.
  for (std::size_t k = 0;
       k < on.size() && a < maxPreampAttenuation_ && !AttenuationEquals(a, maxPreampAttenuation_);
       ++k) {
    settings.push_back(on[k]);
    a += 5;
  }
  return settings;
}

bool AnalyzerControl::ReportsPreselector() const {
  const std::size_t colon = preselectorInfo_.find(':');
  // size minus colon position above 3 means at least three characters after the colon. For
  // example, A:BCD counts, while x:12 and "1:" do not.
  return colon != std::string::npos && preselectorInfo_.size() - colon > 3;
}

bool AnalyzerControl::HasPreselector() const {
  return ReportsPreselector() && !HasFixedPaths(model_);
}

bool AnalyzerControl::IsNewFrontendHardware() const {
  const std::size_t found = hardwareInfo_.find("6284.7000");
  if (found == std::string::npos) return false;
  int numbers[6] = {};
  // On "6284.7000|02|01|05|00" this reads 6284, 7000, 2, 1, 5 and 0. The fifth number, 5, is at
  // least 5, so the result is true. Fewer than five numbers read counts as the older frontend.
  const int read = std::sscanf(hardwareInfo_.c_str() + found, "%d.%d|%d|%d|%d|%d", &numbers[0],
                               &numbers[1], &numbers[2], &numbers[3], &numbers[4], &numbers[5]);
  return read >= 5 && numbers[4] >= 5;
}

bool AnalyzerControl::HasFmFrontend() const {
  return hardwareInfo_.find("6284.7100") != std::string::npos;
}

// The material number of the extension board X744.
bool AnalyzerControl::HasExtensionBoard() const {
  return hardwareInfo_.find("6284.7175|03") != std::string::npos;
}

std::string AnalyzerControl::SelectPreselectorBand(int band) {
  // The first query's answer is read and dropped; only the second query's answer is returned.
  QueryAnswer(platform::FormatText("diag:serv:sfun? '2.3.16.7.%i'", band).c_str(), kResponseSize);
  return QueryAnswer(platform::FormatText("diag:serv:sfun? '2.3.20.%i'", band).c_str(),
                     kResponseSize);
}

std::string AnalyzerControl::ResetPreselectorBand() {
  QueryAnswer("diag:serv:sfun? '2.3.16.0'", kResponseSize);
  return QueryAnswer("diag:serv:sfun? '2.3.20.0'", kResponseSize);
}

std::uint32_t AnalyzerControl::GetPathCount() const {
  return static_cast<std::uint32_t>(rangeLists_.size());
}

std::uint32_t AnalyzerControl::GetRangeCount(std::uint32_t path) const {
  // Returns 0 for a path beyond the list, which also makes GetRange return {} there.
  return path < rangeLists_.size() ? static_cast<std::uint32_t>(rangeLists_[path].size()) : 0;
}

FrequencyRange AnalyzerControl::GetRange(std::uint32_t range, std::uint32_t path) const {
  if (range >= GetRangeCount(path)) return {};
  return rangeLists_[path][range];
}

const SettingList* AnalyzerControl::GetSettings(std::uint32_t range, std::uint32_t path) const {
  // Takes range first, but the grid is indexed path first.
  if (path >= settingLists_.size() || range >= settingLists_[path].size()) return nullptr;
  return &settingLists_[path][range];
}

void AnalyzerControl::PrintScanBanner(int command) {
  if (command != 1) {
    PrintMessage("cmd unknown\n", ConsoleColor::Normal);
    return;
  }
  PrintMessage("====================\n", ConsoleColor::Normal);
  PrintMessage("Scanning for devices\n", ConsoleColor::Normal);
  PrintMessage("====================\n\n\n", ConsoleColor::Normal);
}

AnalyzerControl& GetAnalyzer() {
  // Constructed on first use.
  static AnalyzerControl analyzer;
  return analyzer;
}

// Assigning a freshly constructed instance restores the default address, limits and empty grids.
void ResetAnalyzer() { GetAnalyzer() = AnalyzerControl(); }

// Registered during static initialization, so the process-wide reset also restores the analyzer.
[[maybe_unused]] const bool kAnalyzerJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetAnalyzer);

}  // namespace instruments
