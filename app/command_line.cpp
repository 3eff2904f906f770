#include "app/command_line.h"

#include <cstring>

#include "acquisition/run_options.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/console_output.h"
#include "platform/number_text.h"

namespace app {
namespace {

using output::ConsoleColor;
using output::PrintMessage;

constexpr const char* kHelpText[] = {
    "Command syntax: DXQ-Varudavozuvezerizazeve.exe -parameter1 ...\n\n",
    "Possible parameters:\n\n",
    "analyzerip=\t\tIP address of DXQ\n",
    "analyzeriec=\t\tIEC address of DXQ\n",
    "analyzervisa=\t\tVISA address of DXQ\n\n",
    "generatorip=\t\tIP address of generator\n",
    "generatoriec=\t\tIEC address of generator\n",
    "generatorvisa=\t\tVISA address of generator\n",
    "startfrequency=\t\tStart frequency\n",
    "stopfrequency=\t\tStop frequency\n",
    "setgeneratorlevel=\tGenerator level\n\n",
    "nogui\t\t\tStart without GUI\n",
    "noautostop\t\tDon't stop, even if there were errors\n",
    "nodisplayupdate\t\tDon't use display update on DXQ\n",
    "noreadback\t\tDon't read back data from DXQ\n",
    "nocaltg\t\t\tDon't calibrate TG\n\n",
    "wait\t\t\tWait for key pressure before closing console\n",
    "mingradient\t\tMin. acceptable gradient [dB / GHz]\n",
    "maxgradient\t\tMax. acceptable gradient [dB / GHz]\n",
    "minabs\t\t\tMin. acceptable correction data [dB]\n",
    "maxabs\t\t\tMax. acceptable correction data [dB]\n\n",
    "user-gencmd\t\tImport generator commands from registry\n",
    "useextrefongen\t\tUse external reference for generator\n",
    "extrefongenfreq=\tExternal reference frequency\n\n",
    "expertmode\t\tStart in expert mode\n\n",
};

void PrintHelp() {
  for (const char* line : kHelpText) PrintMessage(line, ConsoleColor::Normal);
}

double Number(const std::string& value) { return platform::TextToDouble(value.c_str()); }

// The switches of the run: each one found is cut out of the line and set.
void TakeRunFlags(std::string* commandLine, acquisition::RunOptions& options) {
  std::string value;
  if (FindOption(commandLine, "-expertmode", &value)) options.expertMode = 1;
  if (FindOption(commandLine, "-noautostop", &value)) {
    options.autoStop = 0;
    options.noAutoStop = 1;
  }
  if (FindOption(commandLine, "-nodisplayupdate", &value)) {
    options.displayUpdate = 0;
    options.noDisplayUpdate = 1;
  }
  if (FindOption(commandLine, "-factory", &value)) options.factoryMode = 1;
  if (FindOption(commandLine, "-noreadback", &value)) {
    options.readBack = 0;
    options.noReadBack = 1;
  }
  if (FindOption(commandLine, "-nocaltg", &value)) options.calibrateTg = 0;
}

// The tracking generator's attenuation, the generator level and the frequency range of the run.
void TakeLevelsAndFrequencies(std::string* commandLine, acquisition::RunOptions& options,
                              instruments::GeneratorControl& generator) {
  std::string value;
  if (FindOption(commandLine, "-tgatt=", &value)) options.tgAttenuation = Number(value);
  // The level the user gives is kept; each step of the acquisition still sets its own.
  if (FindOption(commandLine, "-setgeneratorlevel=", &value)) generator.SetLevel(Number(value));
  options.startFrequencyGiven = FindOption(commandLine, "-startfrequency=", &value);
  if (options.startFrequencyGiven) options.startFrequency = Number(value);
  options.stopFrequencyGiven = FindOption(commandLine, "-stopfrequency=", &value);
  if (options.stopFrequencyGiven) options.stopFrequency = Number(value);
}

// The address options of one instrument, one for each kind of connection, in the order in which
// they are looked for.
struct AddressOption {
  const char* option;
  instruments::ConnectionType connection;
};
constexpr AddressOption kAnalyzerAddresses[] = {
    {"-analyzeriec=", instruments::kConnectionGpib},
    {"-analyzerip=", instruments::kConnectionLan},
    {"-analyzervisa=", instruments::kConnectionVisa},
};
constexpr AddressOption kGeneratorAddresses[] = {
    {"-generatoriec=", instruments::kConnectionGpib},
    {"-generatorip=", instruments::kConnectionLan},
    {"-generatorvisa=", instruments::kConnectionVisa},
};

// Hands every address option found to the instrument, each in turn. Returns false when the
// instrument refused one of them; it still sees the others.
bool TakeAddresses(std::string* commandLine, const AddressOption (&addresses)[3],
                   instruments::DeviceControl& instrument) {
  bool taken = true;
  std::string value;
  for (const AddressOption& address : addresses) {
    if (FindOption(commandLine, address.option, &value)) {
      taken &= instrument.SetConnection(value, address.connection);
    }
  }
  return taken;
}

// The limits within which the correction data is accepted.
void TakeAcceptanceLimits(std::string* commandLine, acquisition::RunOptions& options) {
  std::string value;
  if (FindOption(commandLine, "-mingradient=", &value)) options.minGradient = Number(value);
  if (FindOption(commandLine, "-maxgradient=", &value)) options.maxGradient = Number(value);
  if (FindOption(commandLine, "-minabs=", &value)) options.minAbs = Number(value);
  if (FindOption(commandLine, "-maxabs=", &value)) options.maxAbs = Number(value);
}

// The generator's user-defined commands and its external reference.
void TakeGeneratorReference(std::string* commandLine, acquisition::RunOptions& options,
                            instruments::GeneratorControl& generator) {
  std::string value;
  if (FindOption(commandLine, "-user-gencmd", &value)) generator.SetUserDefined(true);
  if (FindOption(commandLine, "-useextrefongen", &value)) options.useExtRefOnGenerator = 1;
  if (FindOption(commandLine, "-extrefongenfreq=", &value)) {
    generator.SetReferenceFrequency(Number(value));
  }
}

// Whatever is left of the line was not understood: prints it with the "Unknown parameter: "
// message and returns true; returns false for an empty line.
bool RejectLeftOver(const std::string& commandLine) {
  if (commandLine.empty()) return false;
  PrintMessage("Unknown parameter: ", ConsoleColor::Error);
  PrintMessage(commandLine, ConsoleColor::Normal);
  PrintMessage("\n\n", ConsoleColor::Normal);
  PrintMessage("Use parameter -help to get help!\n\n\n", ConsoleColor::Normal);
  return true;
}

}  // namespace

int FindOption(std::string* commandLine, const char* option, std::string* value) {
  if (commandLine == nullptr || option == nullptr || value == nullptr) return 0;
  const std::size_t optionStart = commandLine->find(option);
  if (optionStart == std::string::npos) return 0;

  const std::size_t valueStart = optionStart + std::strlen(option);
  std::size_t valueEnd = commandLine->find(' ', valueStart);
  if (valueEnd == std::string::npos) valueEnd = commandLine->size();
  *value = commandLine->substr(valueStart, valueEnd - valueStart);

  std::size_t cutStart = optionStart;
  std::size_t cutEnd = valueEnd;
  if (valueEnd < commandLine->size()) {
    ++cutEnd;  // the blank that follows
  } else if (optionStart > 0) {
    --cutStart;  // at the end of the line: the character before the option
  }
  commandLine->erase(cutStart, cutEnd - cutStart);
  return 1;
}

int ParseCommandLine(std::string* commandLine) {
  if (commandLine == nullptr) return 1;  // no line, nothing to reject
  std::string value;
  if (FindOption(commandLine, "-help", &value)) {
    PrintHelp();
    return 0;
  }

  acquisition::RunOptions& options = acquisition::GetRunOptions();
  instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  instruments::GeneratorControl& generator = instruments::GetGenerator();

  TakeRunFlags(commandLine, options);
  TakeLevelsAndFrequencies(commandLine, options, generator);
  // An address that does not fit is refused (with its message); nothing then runs against the
  // instrument that the user did not mean.
  bool addressesTaken = TakeAddresses(commandLine, kAnalyzerAddresses, analyzer);
  addressesTaken &= TakeAddresses(commandLine, kGeneratorAddresses, generator);
  TakeAcceptanceLimits(commandLine, options);
  TakeGeneratorReference(commandLine, options, generator);

  if (RejectLeftOver(*commandLine)) return 0;
  return addressesTaken ? 1 : 0;
}

}  // namespace app
