#include "app/settings.h"

#include <map>
#include <string_view>

#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/graphical_mode.h"
#include "bus/bus_libraries.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"

namespace app {
namespace {

constexpr const char* kVisaDllName = "VISA DLL Name";
constexpr const char* kTgAttenuation = "TG Attenuation";
constexpr const char* kReadData = "Read data";
constexpr const char* kCalTg = "Cal TG";
constexpr const char* kMinimumCorrectionData = "Minimum correction data";
constexpr const char* kMaximumCorrectionData = "Maximum correction data";
constexpr const char* kAnalyzerAddress = "Analyzer Address";
constexpr const char* kAnalyzerConnection = "Analyzer Connection";
constexpr const char* kGeneratorAddress = "Generator Address";
constexpr const char* kGeneratorConnection = "Generator Connection";
constexpr const char* kUserDefinedCommands = "User defined generator commands";
constexpr const char* kCommandReset = "Generator Command Reset";
constexpr const char* kCommandFrequency = "Generator Command Set Frequency";
constexpr const char* kCommandLevel = "Generator Command Set Level";
constexpr const char* kCommandRfOn = "Generator Command Rf On";
constexpr const char* kCommandRfOff = "Generator Command Rf Off";
constexpr const char* kCommandExtRef = "Generator Command Ext. Ref.";
constexpr const char* kCommandExtRefFrequency = "Generator Command Ext. Ref. Freq.";
constexpr const char* kUseExtRef = "Use ext. ref. on generator";
constexpr const char* kExtRefFrequency = "Ext. ref. freq.";
// The analyzer's service passwords: read when present, never written, never shown.
constexpr const char* kServicePassword1 = "Analyzer Service Password 1";
constexpr const char* kServicePassword2 = "Analyzer Service Password 2";

constexpr const char* kConnectionWords[] = {"IEC", "LAN", "VISA"};

// Only the exact word counts; "true" is off.
std::uint32_t Flag(const std::string& text) {
  return text == "TRUE" ? 1 : 0;
}
const char* FlagText(std::uint32_t flag) {
  return flag == 1 ? "TRUE" : "FALSE";
}

double Number(const std::string& text) {
  return platform::TextToDouble(text.c_str());
}

// A connection word other than the three leaves the type as it was.
void TakeConnectionWord(const std::string& text, int* type) {
  for (int i = 0; i < 3; ++i) {
    if (text == kConnectionWords[i]) *type = i;
  }
}

struct Connection {
  std::string text;
  int type = -1;  // none of the three: SetConnection changes nothing
};

Connection CurrentConnection(const instruments::DeviceControl& device) {
  Connection connection;
  device.GetConnection(&connection.text, &connection.type);
  return connection;
}

using Texts = std::vector<std::pair<std::string, std::string>>;

void AddConnection(Texts* texts, const char* addressName, const char* connectionName,
                   const Connection& connection) {
  texts->emplace_back(addressName, connection.text);
  if (connection.type >= 0 && connection.type <= 2) {
    texts->emplace_back(connectionName, kConnectionWords[connection.type]);
  }
}

// Every value that SaveSettings writes, in its order, as the program holds it now.
Texts CurrentTexts() {
  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  const instruments::GeneratorControl& generator = instruments::GetGenerator();
  const ChartScale scale = GetChartScale();
  Texts texts;
  texts.emplace_back(kVisaDllName, GetSettingsState().visaLibraryName);
  texts.emplace_back(kTgAttenuation, platform::FormatText("%.3f", options.tgAttenuation));
  texts.emplace_back(kReadData, FlagText(options.readBack));
  texts.emplace_back(kCalTg, FlagText(options.calibrateTg));
  texts.emplace_back(kMinimumCorrectionData, platform::FormatText("%.3f", scale.minValue));
  texts.emplace_back(kMaximumCorrectionData, platform::FormatText("%.3f", scale.maxValue));
  AddConnection(&texts, kAnalyzerAddress, kAnalyzerConnection,
                CurrentConnection(instruments::GetAnalyzer()));
  AddConnection(&texts, kGeneratorAddress, kGeneratorConnection, CurrentConnection(generator));

  bool userDefined = false;
  instruments::GeneratorCommands commands;
  generator.GetCommands(&userDefined, &commands);
  texts.emplace_back(kUserDefinedCommands, FlagText(userDefined ? 1 : 0));
  texts.emplace_back(kCommandReset, commands.reset);
  texts.emplace_back(kCommandFrequency, commands.frequency);
  texts.emplace_back(kCommandLevel, commands.level);
  texts.emplace_back(kCommandRfOn, commands.rfOn);
  texts.emplace_back(kCommandRfOff, commands.rfOff);
  texts.emplace_back(kCommandExtRef, commands.extRef);
  texts.emplace_back(kCommandExtRefFrequency, commands.extRefFrequency);
  texts.emplace_back(kUseExtRef, FlagText(options.useExtRefOnGenerator));
  texts.emplace_back(kExtRefFrequency,
                     platform::FormatText("%.0f", generator.GetReferenceFrequency()));
  return texts;
}

std::unique_ptr<SettingsStore> OpenStore(bool create, int* error) {
  *error = kSettingsNotFound;
  const GraphicalMode& mode = GetGraphicalMode();
  if (mode.openSettings == nullptr) return nullptr;
  return mode.openSettings(create, error);
}

}  // namespace

SettingsState& GetSettingsState() {
  static SettingsState state{bus::kVisaLibraryName, {}};
  return state;
}

void ResetSettingsState() {
  GetSettingsState() = SettingsState{bus::kVisaLibraryName, {}};
}

int LoadSettings() {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  instruments::GeneratorControl& generator = instruments::GetGenerator();

  // What is absent from the key stays as it is, except the external reference.
  Connection analyzerConnection = CurrentConnection(analyzer);
  Connection generatorConnection = CurrentConnection(generator);
  bool userDefined = false;
  instruments::GeneratorCommands commands;
  generator.GetCommands(&userDefined, &commands);
  ChartScale scale = GetChartScale();
  std::uint32_t useExtRef = 0;
  double referenceFrequency = 10.0;
  instruments::ServicePasswords passwords = analyzer.GetServicePasswords();

  int error = 0;
  std::unique_ptr<SettingsStore> store = OpenStore(false, &error);
  if (store == nullptr) return error;

  const std::vector<std::pair<std::string, std::string>> stored = store->ReadValues();
  for (const auto& [name, text] : stored) {
    if (name.size() > kMaxSettingsText || text.size() > kMaxSettingsText) continue;
    if (name == kVisaDllName) {
      GetSettingsState().visaLibraryName = text;
    } else if (name == kTgAttenuation) {
      options.tgAttenuation = Number(text);
    } else if (name == kReadData) {
      options.readBack = Flag(text);
    } else if (name == kCalTg) {
      options.calibrateTg = Flag(text);
    } else if (name == kMinimumCorrectionData) {
      scale.minValue = Number(text);
    } else if (name == kMaximumCorrectionData) {
      scale.maxValue = Number(text);
    } else if (name == kAnalyzerAddress) {
      analyzerConnection.text = text;
    } else if (name == kAnalyzerConnection) {
      TakeConnectionWord(text, &analyzerConnection.type);
    } else if (name == kGeneratorAddress) {
      generatorConnection.text = text;
    } else if (name == kGeneratorConnection) {
      TakeConnectionWord(text, &generatorConnection.type);
    } else if (name == kUserDefinedCommands) {
      userDefined = Flag(text) == 1;
    } else if (name == kCommandReset) {
      commands.reset = text;
    } else if (name == kCommandFrequency) {
      commands.frequency = text;
    } else if (name == kCommandLevel) {
      commands.level = text;
    } else if (name == kCommandRfOn) {
      commands.rfOn = text;
    } else if (name == kCommandRfOff) {
      commands.rfOff = text;
    } else if (name == kCommandExtRef) {
      commands.extRef = text;
    } else if (name == kCommandExtRefFrequency) {
      commands.extRefFrequency = text;
    } else if (name == kUseExtRef) {
      useExtRef = Flag(text);
    } else if (name == kExtRefFrequency) {
      referenceFrequency = Number(text);
    } else if (name == kServicePassword1 && !text.empty()) {
      passwords.first = text;
    } else if (name == kServicePassword2 && !text.empty()) {
      passwords.second = text;
    }
  }

  analyzer.SetConnection(analyzerConnection.text, analyzerConnection.type);
  generator.SetConnection(generatorConnection.text, generatorConnection.type);
  generator.SetCommands(userDefined, commands);
  options.useExtRefOnGenerator = useExtRef;
  generator.SetReferenceFrequency(referenceFrequency);
  StoreChartScale(scale.minFrequency, scale.maxFrequency, scale.minValue, scale.maxValue);
  analyzer.SetServicePasswords(passwords);

  // A stored text that was not taken as it is (too long, refused, not a word the program knows) is
  // remembered with what the program holds in its place, so that saving does not put a value
  // there that the user never chose.
  std::map<std::string, std::string>& untaken = GetSettingsState().untakenTexts;
  untaken.clear();
  for (const auto& [name, held] : CurrentTexts()) {
    for (const auto& [storedName, text] : stored) {
      if (storedName == name && text != held) untaken[name] = held;
    }
  }
  return 0;
}

int SaveSettings() {
  int error = 0;
  std::unique_ptr<SettingsStore> store = OpenStore(true, &error);
  if (store == nullptr) return error;

  const std::map<std::string, std::string>& untaken = GetSettingsState().untakenTexts;
  for (const auto& [name, text] : CurrentTexts()) {
    // The stored text stays until the value is set to something else.
    const auto kept = untaken.find(name);
    if (kept != untaken.end() && kept->second == text) continue;
    store->WriteValue(name, text);
  }
  return store->Commit();
}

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
