// The signal generator that feeds known levels into the analyzer: identified against a built-in
// model table that gives its frequency limits, and driven with a configurable set of command
// texts. One instance per process (GetGenerator).
#pragma once

#include <array>
#include <string>

#include "instruments/device_control.h"

namespace instruments {

// The seven command texts of a generator, in the order the settings and dialogs use them.
struct GeneratorCommands {
  std::string reset;
  std::string frequency;
  std::string level;
  std::string rfOn;
  std::string rfOff;
  std::string extRef;
  std::string extRefFrequency;
  bool operator==(const GeneratorCommands&) const = default;
};

struct GeneratorModel {
  const char* name;     // searched for inside the identified model text
  bool limitFromName;   // the upper limit is the number after the name, in GHz
  bool optionsByQuery;  // the limits come from the option table through "*OPT?"
  double lowerLimit;    // Hz
  double upperLimit;    // Hz
  GeneratorCommands commands;
};

struct GeneratorOption {
  const char* name;
  double lowerLimit;  // Hz
  double upperLimit;  // Hz
};

inline constexpr int kGeneratorModelCount = 16;
inline constexpr int kGeneratorOptionCount = 5;

// The model table. Row 0 is the working row: the first model until a match copies its row there;
// the frequency limits are read from it.
std::array<GeneratorModel, kGeneratorModelCount>& GeneratorModelTable();
const std::array<GeneratorOption, kGeneratorOptionCount>& GeneratorOptionTable();

class GeneratorControl : public DeviceControl {
 public:
  const char* InstrumentName() const override { return "generator"; }
  // The generator's settings are commands whose refusal must not pass unseen; the analyzer's
  // sequence reads its error queue itself where it matters.
  bool FollowsUpCommandErrors() const override { return true; }
  GeneratorControl();
  ~GeneratorControl() override = default;

  // Reset, identification query and model look-up. False only when the query failed on the bus.
  bool Identify();
  bool Reset();
  bool QueryIdentification();
  // Learns the frequency limits from the model table (unless the user-defined commands are in
  // use). The result is that of the table search.
  bool LookupModel();
  // Copies the first row (after the working row) whose name occurs in the model over the working
  // row.
  bool FindModel();

  void SetUserDefined(bool flag) { userDefined_ = flag; }
  bool IsUserDefined() const { return userDefined_; }
  // The reset command and the six command texts, each at most kMaxCommandHeaderLength characters.
  // A longer text is refused with a message and keeps its command as it was; the others and the
  // flag are taken. False when a text was refused.
  bool SetCommands(bool userDefined, const GeneratorCommands& commands);
  void GetCommands(bool* userDefined, GeneratorCommands* commands) const;
  bool SetResetCommand(const std::string& text);
  bool SetRfOnCommand(const std::string& text);
  bool SetRfOffCommand(const std::string& text);
  bool SetExtRefCommand(const std::string& text);
  bool SetExtRefFrequencyCommand(const std::string& text);

  // The settings below are false when the generator refused them (FirstRefusal() tells how).
  void SetFrequency(double hertz) { frequency_ = hertz; }
  bool SendFrequency();
  void SetLevel(double dBm) { level_ = dBm; }
  double GetLevel() const { return level_; }
  bool SendLevel();
  bool SendMinimumFrequency();
  bool RfOn();
  bool RfOff();

  // The external reference frequency, in MHz.
  void SetReferenceFrequency(double megahertz) { referenceFrequency_ = megahertz; }
  double GetReferenceFrequency() const { return referenceFrequency_; }
  bool SelectExternalReference();
  bool HasExternalReference() const { return extRefAvailable_; }

  // Limits of the working row of the model table, in Hz.
  double GetMinFrequency() const;
  double GetMaxFrequency() const;
  const std::string& GetIdentification() const { return identification_; }
  const std::string& GetModel() const { return model_; }

 private:
  bool SetCommandField(std::string* field, const std::string& text);
  bool SendSetting(const std::string& command);

  double level_ = -20.0;
  double frequency_ = 0.0;
  double referenceFrequency_ = 0.0;
  std::string identification_;
  std::string model_;
  std::string frequencyCommand_ = "FREQ";
  std::string levelCommand_ = "POW";
  std::string rfOnCommand_ = "OUTP:STAT ON";
  std::string rfOffCommand_ = "OUTP:STAT OFF";
  std::string extRefCommand_ = "ROSC:SOUR EXT";
  std::string extRefFrequencyCommand_ = "ROSC:EXT:FREQ";
  bool userDefined_ = false;
  bool extRefAvailable_ = false;
  double minFrequency_ = 1e6;
  double maxFrequency_ = 2e9;
};

// The process's one generator.
GeneratorControl& GetGenerator();
// Puts the one generator and the model table back into their state at process start (tests).
void ResetGenerator();

}  // namespace instruments
