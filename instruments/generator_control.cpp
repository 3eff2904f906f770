/*
 * Implements the signal generator control: built-in command sets and a process-wide model table
 * whose row 0 is the working row, copied over by FindModel when the identified model text contains
 * a row's name. Identify resets the generator, asks "*IDN?", extracts the model and looks up the
 * frequency limits, either from the number after the name or from the "*OPT?" answer matched
 * against the option table. Settings are sent through SendSetting, which reports a refusal from
 * the ERR bit of the bus status. GetGenerator holds the one instance, and ResetGenerator restores
 * both it and the table.
 */
#include "instruments/generator_control.h"

#include "bus/bus.h"
#include "platform/env.h"
#include "platform/number_text.h"
#include "platform/process_state.h"

namespace instruments {
namespace {

// Each set lists its texts in field order: reset, frequency, level, RF on, RF off, external
// reference, external reference frequency. An empty external reference text marks a model without
// one (see LookupModel).
const GeneratorCommands kSetA = {"*RST",           ":SOUR:FREQ",     ":SOUR:POW",
                                 ":OUTP:STAT ON",  ":OUTP:STAT OFF", ":SOUR:ROSC:SOUR EXT",
                                 ":SOUR:ROSC:FREQ"};
const GeneratorCommands kSetB = {"*RST",           ":SOUR:FREQ",    ":SOUR:POW",    ":OUTP:STAT ON",
                                 ":OUTP:STAT OFF", "ROSC:SOUR EXT", "ROSC:EXT:FREQ"};
const GeneratorCommands kSetC = {"*RST", "RF", "LEVEL:RF", "LEVEL:RF:ON", "LEVEL:RF:OFF", "", ""};
const GeneratorCommands kSetD = {"*RST",           "FREQ",          "POW",
                                 "OUTP:STAT ON",   "OUTP:STAT OFF", ":SOUR:ROSC:SOUR EXT",
                                 ":SOUR:ROSC:FREQ"};
const GeneratorCommands kSetE = {"*RST", "FREQ", "POW", "OUTP:STAT ON", "OUTP:STAT OFF", "", ""};
const GeneratorCommands kSetF = {"*RST",           ":SOUR:FREQ", ":SOUR:POW", ":OUTP:STAT ON",
                                 ":OUTP:STAT OFF", "",           ""};

// Row 0 starts as a copy of the first model, which is why that model is never found by FindModel.
// Rows that take their limits from the name, or from "*OPT?", hold 0 where the look-up fills the
// value in.
const std::array<GeneratorModel, kGeneratorModelCount> kInitialModelTable = {{
    {"GVX21KA", false, false, 3e5, 2.2e9, kSetA},
    {"GVX31KA", false, false, 3e5, 3.3e9, kSetA},
    {"GVX41KA", false, false, 3e5, 4.4e9, kSetA},
    {"GVX61KA", false, false, 3e5, 6.4e9, kSetA},
    {"GTW500C", false, true, 0, 0, kSetB},
    {"GDR714", false, false, 1e5, 4.32e9, kSetC},
    {"GLP", true, false, 1e7, 0, kSetD},
    {"GNZ", true, false, 5e3, 0, kSetE},
    {"GOK", true, false, 5e3, 0, kSetE},
    {"GBFY", false, false, 1e5, 2.16e9, kSetC},
    {"GWD", false, false, 1e5, 2e9, kSetC},
    {"GCJT", false, false, 5, 2.72e9, kSetC},
    {"GHQ", false, false, 1e5, 1e9, kSetC},
    {"GAV", true, false, 1e7, 0, kSetD},
    {"GEL300", false, true, 0, 0, kSetF},
    {"GYR", false, false, 3e5, 3e9, kSetF},
}};

// Searched in order by LookupModel; the first name that occurs in the "*OPT?" answer sets both
// limits.
const std::array<GeneratorOption, kGeneratorOptionCount> kOptionTable = {{
    {"GTW-K702", 1e5, 2.2e9},
    {"GTW-K703", 1e5, 3e9},
    {"GTW-K704", 1e5, 4e9},
    {"GTW-K706", 1e5, 6e9},
    {"GEL-K706", 1e5, 6e9},
}};

GeneratorModel& WorkingRow() { return GeneratorModelTable()[0]; }

}  // namespace

// A mutable copy of the initial table, made on the first call; FindModel and LookupModel write
// into it, and ResetGenerator copies the initial table back.
std::array<GeneratorModel, kGeneratorModelCount>& GeneratorModelTable() {
  static std::array<GeneratorModel, kGeneratorModelCount> table = kInitialModelTable;
  return table;
}

const std::array<GeneratorOption, kGeneratorOptionCount>& GeneratorOptionTable() {
  return kOptionTable;
}

GeneratorControl::GeneratorControl() {
  handle_ = -1;
  // The default address is the GPIB prefix followed by "dev2"; the current address starts equal to
  // it.
  defaultAddress_ = std::string(bus::kGpibPrefix) + "dev2";
  address_ = defaultAddress_;
  gpibAddress_ = "28";
}

bool GeneratorControl::Identify() {
  // The result of the reset is not checked, and the look-up's result is dropped: only the bus
  // answer to the query decides the return value.
  Reset();
  if (!QueryIdentification()) return false;
  model_ = ExtractModel(identification_);
  LookupModel();
  return true;
}

bool GeneratorControl::Reset() {
  // Always the standard reset here, whatever reset command is configured.
  Write(platform::FormatText("%s;*CLS", "*RST"));
  return true;
}

bool GeneratorControl::QueryIdentification() {
  SendCommand("*IDN?");
  // The error word is read right after the query is sent, before ReadResponse issues bus calls of
  // its own.
  const bool answered = bus::GetStatusWords().iberr == 0;
  // Read even when the query failed, so the previous identification is always replaced.
  identification_ = ReadResponse(512, true);
  return answered;
}

bool GeneratorControl::FindModel() {
  auto& table = GeneratorModelTable();
  // Starts at row 1, so the working row is never matched against itself. The first row whose name
  // occurs anywhere in the model text wins, so the row order decides between names that contain
  // one another.
  for (int row = 1; row < kGeneratorModelCount; ++row) {
    if (model_.find(table[row].name) != std::string::npos) {
      // Copies the whole row, including its command set, which LookupModel then checks for an
      // external reference command.
      table[0] = table[row];
      return true;
    }
  }
  return false;
}

bool GeneratorControl::LookupModel() {
  bool result = true;
  // With user-defined commands the table is not searched, and the working row keeps whatever
  // limits it already holds.
  if (!userDefined_) {
    result = FindModel();
    GeneratorModel& row = WorkingRow();
    if (result && row.limitFromName) {
      // The number that follows the name, e.g. 20 in "GLP20"; a model text that is no longer
      // than the name has no number and reads as 0.
      const std::size_t nameLength = std::string(row.name).size();
      const std::string number = model_.size() > nameLength ? model_.substr(nameLength) : "";
      // For example, model text "GNZ12" with a name of length 3 leaves "12", giving 12e9 Hz.
      maxFrequency_ = platform::TextToDouble(number.c_str()) * 1e9;
      row.upperLimit = maxFrequency_;
      // The lower limit is the member, 1e6 by default, and not the row's own value.
      row.lowerLimit = minFrequency_;
    } else if (result && row.optionsByQuery) {
      SendCommand("*OPT?");
      const std::string options = ReadResponse(kResponseSize, false);
      // The current members are the fallback: an answer that names no option leaves 1e6 to 2e9
      // with the defaults.
      row.upperLimit = maxFrequency_;
      row.lowerLimit = minFrequency_;
      for (const GeneratorOption& option : kOptionTable) {
        if (options.find(option.name) != std::string::npos) {
          maxFrequency_ = row.upperLimit = option.upperLimit;
          minFrequency_ = row.lowerLimit = option.lowerLimit;
          break;
        }
      }
    }
  }
  // Checked on the working row even under user-defined commands, or when no model matched.
  if (WorkingRow().commands.extRef.empty()) extRefAvailable_ = false;
  return result;
}

bool GeneratorControl::SetCommandField(std::string* field, const std::string& text) {
  // On refusal the field keeps its old text.
  if (!FitsField(text, kMaxCommandHeaderLength, "Generator command")) return false;
  *field = text;
  return true;
}

bool GeneratorControl::SetCommands(bool userDefined, const GeneratorCommands& commands) {
  // One text too long costs only itself: the user's other commands and choice still hold.
  userDefined_ = userDefined;
  // Each call is evaluated before "&& all", so every field is attempted; with "all &&" first, the
  // first refused text would skip all the fields after it.
  bool all = SetCommandField(&resetCommand_, commands.reset);
  all = SetCommandField(&frequencyCommand_, commands.frequency) && all;
  all = SetCommandField(&levelCommand_, commands.level) && all;
  all = SetCommandField(&rfOnCommand_, commands.rfOn) && all;
  all = SetCommandField(&rfOffCommand_, commands.rfOff) && all;
  all = SetCommandField(&extRefCommand_, commands.extRef) && all;
  all = SetCommandField(&extRefFrequencyCommand_, commands.extRefFrequency) && all;
  return all;
}

void GeneratorControl::GetCommands(bool* userDefined, GeneratorCommands* commands) const {
  *userDefined = userDefined_;
  *commands = {resetCommand_, frequencyCommand_, levelCommand_,          rfOnCommand_,
               rfOffCommand_, extRefCommand_,    extRefFrequencyCommand_};
}

bool GeneratorControl::SetResetCommand(const std::string& text) {
  return SetCommandField(&resetCommand_, text);
}
bool GeneratorControl::SetRfOnCommand(const std::string& text) {
  return SetCommandField(&rfOnCommand_, text);
}
bool GeneratorControl::SetRfOffCommand(const std::string& text) {
  return SetCommandField(&rfOffCommand_, text);
}
bool GeneratorControl::SetExtRefCommand(const std::string& text) {
  return SetCommandField(&extRefCommand_, text);
}
bool GeneratorControl::SetExtRefFrequencyCommand(const std::string& text) {
  return SetCommandField(&extRefFrequencyCommand_, text);
}

// A setting the generator refused fails its call: the caller sees ERR in the status words, and
// FirstRefusal() keeps the generator's own words.
bool GeneratorControl::SendSetting(const std::string& command) {
  // ibsta is read right after the send, so only this command's status decides the result.
  SendCommand(command);
  return (bus::GetStatusWords().ibsta & bus::kErr) == 0;
}

bool GeneratorControl::SendFrequency() {
  // Whole hertz: 1.5e9 goes out as "FREQ 1500000000".
  return SendSetting(frequencyCommand_ + ' ' + platform::FixedText(frequency_, 0));
}

bool GeneratorControl::SendLevel() {
  // Three decimals: -20 dBm goes out as "POW -20.000".
  return SendSetting(levelCommand_ + ' ' + platform::FixedText(level_, 3));
}

bool GeneratorControl::SendMinimumFrequency() {
  // Uses the member minFrequency_, not the working row's lower limit; the default 1e6 goes out as
  // "FREQ 1000000".
  return SendSetting(platform::FormatText("%s %.0f", frequencyCommand_.c_str(), minFrequency_));
}

bool GeneratorControl::RfOn() { return SendSetting(rfOnCommand_); }

bool GeneratorControl::RfOff() { return SendSetting(rfOffCommand_); }

bool GeneratorControl::SelectExternalReference() {
  // No external reference command means nothing is sent and the call succeeds.
  if (extRefCommand_.empty()) return true;
  const bool selected = SendSetting(extRefCommand_);
  // 500 ms between selecting the source and setting its frequency; the second command is sent even
  // when the first was refused.
  platform::GetEnv().Sleep(500);
  // The frequency is written in whole MHz: 10 gives "ROSC:EXT:FREQ 10MHz". The result is true only
  // when both commands were accepted.
  return SendSetting(platform::FormatText("%s %.0fMHz", extRefFrequencyCommand_.c_str(),
                                          referenceFrequency_)) &&
         selected;
}

// The limits come from the working row, which LookupModel keeps in step with the members for the
// two look-up kinds.
double GeneratorControl::GetMinFrequency() const { return WorkingRow().lowerLimit; }
double GeneratorControl::GetMaxFrequency() const { return WorkingRow().upperLimit; }

GeneratorControl& GetGenerator() {
  // Constructed on first use and kept for the rest of the process.
  static GeneratorControl generator;
  return generator;
}

void ResetGenerator() {
  // Both statics are restored, because the model table lives apart from the instance and holds the
  // limits that GetMinFrequency and GetMaxFrequency return.
  GetGenerator() = GeneratorControl();
  GeneratorModelTable() = kInitialModelTable;
}

// The constant exists only to run this registration with the process state during static
// initialization.
[[maybe_unused]] const bool kGeneratorJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetGenerator);

}  // namespace instruments
