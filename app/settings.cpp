/*
 * Loads and saves the program's persistent settings through a SettingsStore that the registered
 * graphical mode opens. All the values the settings describe are gathered into one Held. A table
 * of Keys turns a Held into named texts and stored texts back into a Held. LoadSettings starts
 * from the values held now, lays the stored texts over them and applies the result at once;
 * SaveSettings writes the texts of the values held now. Texts that loading could not take as
 * stored are remembered with the value put in their place, so saving skips them while that value
 * is unchanged. With no registered store, both return the error code and change nothing.
 */
#include "app/settings.h"

#include <map>
#include <optional>
#include <string_view>

#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/graphical_mode.h"
#include "bus/bus_libraries.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"
#include "platform/process_state.h"

namespace app {
namespace {

// The index is the connection type: 0 IEC, 1 LAN, 2 VISA.
constexpr const char* kConnectionWords[] = {"IEC", "LAN", "VISA"};

// Only the exact word counts; "true" is off.
std::uint32_t Flag(const std::string& text) { return text == "TRUE" ? 1 : 0; }
// Only 1 writes "TRUE"; any other value, nonzero ones too, writes "FALSE".
const char* FlagText(std::uint32_t flag) { return flag == 1 ? "TRUE" : "FALSE"; }

double Number(const std::string& text) { return platform::TextToDouble(text.c_str()); }

// A connection word other than the three leaves the type as it was.
void TakeConnectionWord(const std::string& text, int* type) {
  // Every word is compared exactly, so "lan" or "Lan" leaves the type unchanged.
  for (int i = 0; i < 3; ++i) {
    if (text == kConnectionWords[i]) *type = i;
  }
}

// The text and type exactly as the device's GetConnection reports them.
struct Connection {
  std::string text;
  int type = -1;  // none of the three: SetConnection changes nothing
};

Connection CurrentConnection(const instruments::DeviceControl& device) {
  Connection connection;
  device.GetConnection(&connection.text, &connection.type);
  return connection;
}

// Everything the settings describe, gathered from the program, changed by stored texts, and given
// back to the program as one.
struct Held {
  std::string visaLibraryName;
  double tgAttenuation = 0.0;
  std::uint32_t readBack = 1;
  std::uint32_t calibrateTg = 1;
  ChartScale scale;
  Connection analyzer;
  Connection generator;
  bool userDefined = false;
  instruments::GeneratorCommands commands;
  std::uint32_t useExtRef = 0;
  // 10.0 is also the value LoadSettings falls back to when no stored text gives one.
  double referenceFrequency = 10.0;
  instruments::ServicePasswords passwords;
};

// A snapshot of every setting as the program holds it now. LoadSettings starts from it, so a key
// missing from the store keeps its current value.
Held HeldNow() {
  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  const instruments::GeneratorControl& generator = instruments::GetGenerator();
  Held held;
  held.visaLibraryName = GetSettingsState().visaLibraryName;
  held.tgAttenuation = options.tgAttenuation;
  held.readBack = options.readBack;
  held.calibrateTg = options.calibrateTg;
  held.scale = GetChartScale();
  held.analyzer = CurrentConnection(instruments::GetAnalyzer());
  held.generator = CurrentConnection(generator);
  generator.GetCommands(&held.userDefined, &held.commands);
  held.useExtRef = options.useExtRefOnGenerator;
  held.referenceFrequency = generator.GetReferenceFrequency();
  held.passwords = instruments::GetAnalyzer().GetServicePasswords();
  return held;
}

// Writes every field back, unchanged ones included, so a load sets the whole group at once. A
// connection of type -1 is passed on and changes nothing.
void Apply(const Held& held) {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  instruments::GeneratorControl& generator = instruments::GetGenerator();
  GetSettingsState().visaLibraryName = held.visaLibraryName;
  options.tgAttenuation = held.tgAttenuation;
  options.readBack = held.readBack;
  options.calibrateTg = held.calibrateTg;
  instruments::GetAnalyzer().SetConnection(held.analyzer.text, held.analyzer.type);
  generator.SetConnection(held.generator.text, held.generator.type);
  generator.SetCommands(held.userDefined, held.commands);
  options.useExtRefOnGenerator = held.useExtRef;
  generator.SetReferenceFrequency(held.referenceFrequency);
  StoreChartScale(held.scale.minFrequency, held.scale.maxFrequency, held.scale.minValue,
                  held.scale.maxValue);
  instruments::GetAnalyzer().SetServicePasswords(held.passwords);
}

// One value of the settings: its name, its stored text (none: not written), and how a stored text
// is taken.
struct Key {
  const char* name;
  std::optional<std::string> (*text)(const Held&);
  void (*take)(Held&, const std::string&);
};

// A type outside 0..2 has no word, so the key is not written at all.
std::optional<std::string> ConnectionWord(const Connection& connection) {
  if (connection.type < 0 || connection.type > 2) return std::nullopt;
  return kConnectionWords[connection.type];
}

// Always three decimals: 12.5 becomes "12.500".
std::optional<std::string> Fixed3(double value) { return platform::FormatText("%.3f", value); }

// Every value, in the order SaveSettings writes them.
const Key kKeys[] = {
    {"VISA DLL Name", [](const Held& h) -> std::optional<std::string> { return h.visaLibraryName; },
     [](Held& h, const std::string& t) { h.visaLibraryName = t; }},
    {"TG Attenuation", [](const Held& h) { return Fixed3(h.tgAttenuation); },
     [](Held& h, const std::string& t) { h.tgAttenuation = Number(t); }},
    {"Read data", [](const Held& h) -> std::optional<std::string> { return FlagText(h.readBack); },
     [](Held& h, const std::string& t) { h.readBack = Flag(t); }},
    {"Cal TG", [](const Held& h) -> std::optional<std::string> { return FlagText(h.calibrateTg); },
     [](Held& h, const std::string& t) { h.calibrateTg = Flag(t); }},
    {"Minimum correction data", [](const Held& h) { return Fixed3(h.scale.minValue); },
     [](Held& h, const std::string& t) { h.scale.minValue = Number(t); }},
    {"Maximum correction data", [](const Held& h) { return Fixed3(h.scale.maxValue); },
     [](Held& h, const std::string& t) { h.scale.maxValue = Number(t); }},
    {"Analyzer Address",
     [](const Held& h) -> std::optional<std::string> { return h.analyzer.text; },
     [](Held& h, const std::string& t) { h.analyzer.text = t; }},
    {"Analyzer Connection", [](const Held& h) { return ConnectionWord(h.analyzer); },
     [](Held& h, const std::string& t) { TakeConnectionWord(t, &h.analyzer.type); }},
    {"Generator Address",
     [](const Held& h) -> std::optional<std::string> { return h.generator.text; },
     [](Held& h, const std::string& t) { h.generator.text = t; }},
    {"Generator Connection", [](const Held& h) { return ConnectionWord(h.generator); },
     [](Held& h, const std::string& t) { TakeConnectionWord(t, &h.generator.type); }},
    {"User defined generator commands",
     [](const Held& h) -> std::optional<std::string> { return FlagText(h.userDefined ? 1 : 0); },
     [](Held& h, const std::string& t) { h.userDefined = Flag(t) == 1; }},
    {"Generator Command Reset",
     [](const Held& h) -> std::optional<std::string> { return h.commands.reset; },
     [](Held& h, const std::string& t) { h.commands.reset = t; }},
    {"Generator Command Set Frequency",
     [](const Held& h) -> std::optional<std::string> { return h.commands.frequency; },
     [](Held& h, const std::string& t) { h.commands.frequency = t; }},
    {"Generator Command Set Level",
     [](const Held& h) -> std::optional<std::string> { return h.commands.level; },
     [](Held& h, const std::string& t) { h.commands.level = t; }},
    {"Generator Command Rf On",
     [](const Held& h) -> std::optional<std::string> { return h.commands.rfOn; },
     [](Held& h, const std::string& t) { h.commands.rfOn = t; }},
    {"Generator Command Rf Off",
     [](const Held& h) -> std::optional<std::string> { return h.commands.rfOff; },
     [](Held& h, const std::string& t) { h.commands.rfOff = t; }},
    {"Generator Command Ext. Ref.",
     [](const Held& h) -> std::optional<std::string> { return h.commands.extRef; },
     [](Held& h, const std::string& t) { h.commands.extRef = t; }},
    {"Generator Command Ext. Ref. Freq.",
     [](const Held& h) -> std::optional<std::string> { return h.commands.extRefFrequency; },
     [](Held& h, const std::string& t) { h.commands.extRefFrequency = t; }},
    {"Use ext. ref. on generator",
     [](const Held& h) -> std::optional<std::string> { return FlagText(h.useExtRef); },
     [](Held& h, const std::string& t) { h.useExtRef = Flag(t); }},
    {"Ext. ref. freq.",
     [](const Held& h) -> std::optional<std::string> {
       // No decimals, so 10.4 is written as "10".
       return platform::FormatText("%.0f", h.referenceFrequency);
     },
     [](Held& h, const std::string& t) { h.referenceFrequency = Number(t); }},
    // The analyzer's service passwords: read when present, never written, never shown.
    {"Analyzer Service Password 1", [](const Held&) { return std::optional<std::string>(); },
     [](Held& h, const std::string& t) {
       // An empty stored text keeps the password already held.
       if (!t.empty()) h.passwords.first = t;
     }},
    {"Analyzer Service Password 2", [](const Held&) { return std::optional<std::string>(); },
     [](Held& h, const std::string& t) {
       if (!t.empty()) h.passwords.second = t;
     }},
};

using Texts = std::vector<std::pair<std::string, std::string>>;

// Every value that SaveSettings writes, in its order, as the program holds it now.
Texts CurrentTexts() {
  // Keys whose text is none are left out: both passwords always, and a connection whose type has
  // no word.
  const Held held = HeldNow();
  Texts texts;
  for (const Key& key : kKeys) {
    if (std::optional<std::string> text = key.text(held)) texts.emplace_back(key.name, *text);
  }
  return texts;
}

// Preset so that a missing registration reports kSettingsNotFound; a registered opener sets the
// code itself.
std::unique_ptr<SettingsStore> OpenStore(bool create, int* error) {
  *error = kSettingsNotFound;
  const GraphicalMode& mode = GetGraphicalMode();
  if (mode.openSettings == nullptr) return nullptr;
  return mode.openSettings(create, error);
}

}  // namespace

SettingsState& GetSettingsState() {
  // Starts with the bus layer's VISA library name and no untaken texts.
  static SettingsState state{bus::kVisaLibraryName, {}};
  return state;
}

void ResetSettingsState() { GetSettingsState() = SettingsState{bus::kVisaLibraryName, {}}; }

// Registers the reset with the process state, so tests start from the same defaults.
[[maybe_unused]] const bool kSettingsStateJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, &ResetSettingsState);

// Returns 0 on success or the store's open error, in which case nothing is changed.
int LoadSettings() {
  // What is absent from the key stays as it is, except the external reference.
  Held held = HeldNow();
  held.useExtRef = 0;
  held.referenceFrequency = 10.0;

  int error = 0;
  std::unique_ptr<SettingsStore> store = OpenStore(false, &error);
  if (store == nullptr) return error;

  const std::vector<std::pair<std::string, std::string>> stored = store->ReadValues();
  for (const auto& [name, text] : stored) {
    // A name or text longer than kMaxSettingsText is skipped. Its value stays as held, and the
    // text then counts as untaken.
    if (name.size() > kMaxSettingsText || text.size() > kMaxSettingsText) continue;
    for (const Key& key : kKeys) {
      // Stored entries are taken in order, so a later duplicate wins; unknown names match no key
      // and are ignored.
      if (name == key.name) key.take(held, text);
    }
  }
  // Applied before the comparison, so the comparison sees what the setters actually kept.
  Apply(held);

  // A stored text that was not taken as it is (too long, refused, not a word the program knows) is
  // remembered with what the program holds in its place, so that saving does not put a value
  // there that the user never chose.
  std::map<std::string, std::string>& untaken = GetSettingsState().untakenTexts;
  // Only the texts of this load count.
  untaken.clear();
  for (const auto& [name, held] : CurrentTexts()) {
    for (const auto& [storedName, text] : stored) {
      // For example, a stored "12.5" for TG Attenuation reads as 12.5 but is written back as
      // "12.500". So untaken gets "12.500", and saving leaves "12.5" in place until the value
      // changes.
      if (storedName == name && text != held) untaken[name] = held;
    }
  }
  return 0;
}

int SaveSettings() {
  int error = 0;
  // Opened with create, so the first save makes the key.
  std::unique_ptr<SettingsStore> store = OpenStore(true, &error);
  if (store == nullptr) return error;

  const std::map<std::string, std::string>& untaken = GetSettingsState().untakenTexts;
  for (const auto& [name, text] : CurrentTexts()) {
    // The stored text stays until the value is set to something else.
    const auto kept = untaken.find(name);
    // The same held value as at load time: the stored text is left as it was.
    if (kept != untaken.end() && kept->second == text) continue;
    store->WriteValue(name, text);
  }
  // Nothing is written for good until Commit, whose code is the result.
  return store->Commit();
}

// Sets the value and marks it given, as the command-line option does.
void SetStartFrequency(double frequency) {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  options.startFrequency = frequency;
  options.startFrequencyGiven = 1;
}

void SetStopFrequency(double frequency) {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  options.stopFrequency = frequency;
  options.stopFrequencyGiven = 1;
}

}  // namespace app
