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
  if (FindOption(commandLine, "-tgatt=", &value)) options.tgAttenuation = Number(value);
  // The level the user gives is kept; each step of the acquisition still sets its own.
  if (FindOption(commandLine, "-setgeneratorlevel=", &value)) generator.SetLevel(Number(value));
  options.startFrequencyGiven = FindOption(commandLine, "-startfrequency=", &value);
  if (options.startFrequencyGiven) options.startFrequency = Number(value);
  options.stopFrequencyGiven = FindOption(commandLine, "-stopfrequency=", &value);
  if (options.stopFrequencyGiven) options.stopFrequency = Number(value);
  // An address that does not fit is refused (with its message); nothing then runs against the
  // instrument that the user did not mean.
  bool addressesTaken = true;
  if (FindOption(commandLine, "-analyzeriec=", &value)) {
    addressesTaken &= analyzer.SetConnection(value, instruments::kConnectionIec);
  }
  if (FindOption(commandLine, "-analyzerip=", &value)) {
    addressesTaken &= analyzer.SetConnection(value, instruments::kConnectionLan);
  }
  if (FindOption(commandLine, "-analyzervisa=", &value)) {
    addressesTaken &= analyzer.SetConnection(value, instruments::kConnectionVisa);
  }
  if (FindOption(commandLine, "-generatoriec=", &value)) {
    addressesTaken &= generator.SetConnection(value, instruments::kConnectionIec);
  }
  if (FindOption(commandLine, "-generatorip=", &value)) {
    addressesTaken &= generator.SetConnection(value, instruments::kConnectionLan);
  }
  if (FindOption(commandLine, "-generatorvisa=", &value)) {
    addressesTaken &= generator.SetConnection(value, instruments::kConnectionVisa);
  }
  if (FindOption(commandLine, "-mingradient=", &value)) options.minGradient = Number(value);
  if (FindOption(commandLine, "-maxgradient=", &value)) options.maxGradient = Number(value);
  if (FindOption(commandLine, "-minabs=", &value)) options.minAbs = Number(value);
  if (FindOption(commandLine, "-maxabs=", &value)) options.maxAbs = Number(value);
  if (FindOption(commandLine, "-user-gencmd", &value)) generator.SetUserDefined(true);
  if (FindOption(commandLine, "-useextrefongen", &value)) options.useExtRefOnGenerator = 1;
  if (FindOption(commandLine, "-extrefongenfreq=", &value)) {
    generator.SetReferenceFrequency(Number(value));
  }

  if (!commandLine->empty()) {
    PrintMessage("Unknown parameter: ", ConsoleColor::Error);
    PrintMessage(*commandLine, ConsoleColor::Normal);
    PrintMessage("\n\n", ConsoleColor::Normal);
    PrintMessage("Use parameter -help to get help!\n\n\n", ConsoleColor::Normal);
    return 0;
  }
  return addressesTaken ? 1 : 0;
}

}  // namespace app
