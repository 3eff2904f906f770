/*
 * Checks LoadSettings and SaveSettings against a settings key held in memory. Each test points the
 * global key at its fixture's MemoryKey, registers OpenMemoryStore as the graphical mode's way to
 * open the store, and resets the process state before and after, so run options, instruments and
 * chart scale start from their defaults. A test fills the key or the program's state, calls a load
 * or a save, and then compares the key's ordered name/text pairs or the state the program now
 * holds.
 */
#include "app/settings.h"

#include <map>

#include "acquisition/run_options.h"
#include "app/chart_scale.h"
#include "app/graphical_mode.h"
#include "bus/bus_libraries.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"

namespace app {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// A settings key in memory: what the GUI's store does, without a file.
struct MemoryKey {
  // False stands for a key that was never created: opening it without create then fails with
  // kSettingsNotFound.
  bool exists = false;
  // Kept in write order, so a test can compare the whole sequence that a save produced.
  Values values;
  // What Commit returns, so that a test can make a save fail at its last step.
  int commitResult = 0;
};
// Global because OpenMemoryStore is a plain function handed to RegisterGraphicalMode and cannot
// reach the fixture. SetUp points it at key_ and TearDown clears it, so the store is only valid
// while a test runs.
MemoryKey* key = nullptr;

class MemoryStore : public SettingsStore {
 public:
  // Returns a copy, so a list that has already been read does not change when later writes land in
  // the key.
  Values ReadValues() override { return key->values; }
  void WriteValue(const std::string& name, const std::string& text) override {
    // A name that is already present keeps its place and only gets the new text; a new name is
    // appended at the end. Names compare with case, so "read data" and "Read data" are two values.
    for (auto& [n, t] : key->values) {
      if (n == name) {
        t = text;
        return;
      }
    }
    key->values.emplace_back(name, text);
  }
  int Commit() override { return key->commitResult; }
};

// Like opening a registry key: without create, a missing key yields null and kSettingsNotFound.
// With create, the key is marked as existing, which is how the first save brings it into being.
std::unique_ptr<SettingsStore> OpenMemoryStore(bool create, int* error) {
  if (!key->exists && !create) {
    *error = kSettingsNotFound;
    return nullptr;
  }
  key->exists = true;
  return std::make_unique<MemoryStore>();
}

class SettingsTest : public ::testing::Test {
 protected:
  // Resetting the process state gives each test the defaults the assertions count on, such as
  // readBack 1 and a chart maximum of 20.
  void SetUp() override {
    key = &key_;
    RegisterGraphicalMode({nullptr, &OpenMemoryStore});
    platform::ResetProcessState();
  }
  void TearDown() override {
    platform::ResetProcessState();
    // Registering an empty mode removes the store, so any later test gets no store at all.
    RegisterGraphicalMode({});
    key = nullptr;
  }
  // "<absent>" for a missing name, so that a missing value is never mistaken for a stored empty
  // text.
  std::string Stored(const std::string& name) const {
    for (const auto& [n, t] : key_.values) {
      if (n == name) return t;
    }
    return "<absent>";
  }

  MemoryKey key_;
  // Declared before scoped_, so it is built first and outlives the ScopedEnv that refers to it.
  testing_support::RecordingEnv env_;  // keeps refusal messages off the test's console
  platform::ScopedEnv scoped_{env_};
};

// Traces the text formats: 1.23456 becomes "1.235" and -2.5 becomes "-2.500" (three decimals), the
// reference 12.6 becomes "13" (no decimals), GPIB is written as "IEC", and flags are written as
// TRUE or FALSE.
TEST_F(SettingsTest, SaveWritesEveryValueInOrderWithItsTextFormat) {
  acquisition::RunOptions& options = acquisition::GetRunOptions();
  options.tgAttenuation = 1.23456;
  options.readBack = 0;
  options.useExtRefOnGenerator = 1;
  StoreChartScale(0.0, 6e9, -2.5, 17.25);
  instruments::GetAnalyzer().SetConnection("192.168.0.7", instruments::kConnectionLan);
  instruments::GetGenerator().SetConnection("19", instruments::kConnectionGpib);
  instruments::GetGenerator().SetCommands(
      true, {"*RST", "FREQ", "POW", "OUTP ON", "OUTP OFF", "ROSC EXT", "ROSC:FREQ"});
  instruments::GetGenerator().SetReferenceFrequency(12.6);

  ASSERT_EQ(SaveSettings(), 0);
  const Values expected = {
      {"VISA DLL Name", bus::kVisaLibraryName},  // the system's own library name
      {"TG Attenuation", "1.235"},
      {"Read data", "FALSE"},
      {"Cal TG", "TRUE"},
      {"Minimum correction data", "-2.500"},
      {"Maximum correction data", "17.250"},
      {"Analyzer Address", "192.168.0.7"},
      {"Analyzer Connection", "LAN"},
      {"Generator Address", "19"},
      {"Generator Connection", "IEC"},
      {"User defined generator commands", "TRUE"},
      {"Generator Command Reset", "*RST"},
      {"Generator Command Set Frequency", "FREQ"},
      {"Generator Command Set Level", "POW"},
      {"Generator Command Rf On", "OUTP ON"},
      {"Generator Command Rf Off", "OUTP OFF"},
      {"Generator Command Ext. Ref.", "ROSC EXT"},
      {"Generator Command Ext. Ref. Freq.", "ROSC:FREQ"},
      {"Use ext. ref. on generator", "TRUE"},
      {"Ext. ref. freq.", "13"},
  };
  EXPECT_EQ(key_.values, expected);
}

// Numbers take their leading digits, so "2.5 dB" loads as 2.5. A generator connection word that is
// not taken ("lan") leaves the type as IEC, and the stored address then goes to the GPIB address.
TEST_F(SettingsTest, LoadAppliesTheKeyAndTakesOnlyExactWords) {
  key_.exists = true;
  key_.values = {
      {"VISA DLL Name", "visa32.dll"},
      {"TG Attenuation", "2.5 dB"},
      {"Read data", "true"},  // only "TRUE" is on
      {"Cal TG", "FALSE"},
      {"Minimum correction data", "-4"},
      {"Maximum correction data", "x"},  // no number reads as 0
      {"Analyzer Address", "TCPIP::10.0.0.2::INSTR"},
      {"Analyzer Connection", "VISA"},
      {"Generator Address", "10.0.0.3"},
      {"Generator Connection", "lan"},  // not a connection word: the type stays IEC
      {"User defined generator commands", "TRUE"},
      {"Generator Command Set Level", "LEV"},
      {"read data", "TRUE"},  // names compare with case: ignored
      {"Unknown", "1"},
  };
  ASSERT_EQ(LoadSettings(), 0);

  const acquisition::RunOptions& options = acquisition::GetRunOptions();
  EXPECT_EQ(GetSettingsState().visaLibraryName, "visa32.dll");
  EXPECT_EQ(options.tgAttenuation, 2.5);
  EXPECT_EQ(options.readBack, 0u);
  EXPECT_EQ(options.calibrateTg, 0u);
  EXPECT_EQ(GetChartScale().minValue, -4.0);
  EXPECT_EQ(GetChartScale().maxValue, 0.0);
  EXPECT_EQ(instruments::GetAnalyzer().GetAddress(), "device://visa/TCPIP::10.0.0.2::INSTR");
  EXPECT_EQ(instruments::GetGenerator().GetAddress(), "device://iec/dev2");
  EXPECT_EQ(instruments::GetGenerator().GetGpibAddress(), "10.0.0.3");
  bool userDefined = false;
  instruments::GeneratorCommands commands;
  instruments::GetGenerator().GetCommands(&userDefined, &commands);
  EXPECT_TRUE(userDefined);
  EXPECT_EQ(commands.level, "LEV");
  EXPECT_EQ(commands.frequency, "FREQ") << "an absent command keeps its text";
}

// A key that exists but holds no values still changes state: the external reference switches off
// and its frequency goes back to 10.
TEST_F(SettingsTest, AKeyWithoutTheExternalReferenceSwitchesItOff) {
  acquisition::GetRunOptions().useExtRefOnGenerator = 1;
  instruments::GetGenerator().SetReferenceFrequency(100.0);
  key_.exists = true;
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(acquisition::GetRunOptions().useExtRefOnGenerator, 0u);
  EXPECT_EQ(instruments::GetGenerator().GetReferenceFrequency(), 10.0);
}

// The failed load leaves everything as it was, including the chart's default maximum of 20.
TEST_F(SettingsTest, AMissingKeyChangesNothingAndTheFirstSaveCreatesIt) {
  acquisition::GetRunOptions().useExtRefOnGenerator = 1;
  EXPECT_EQ(LoadSettings(), kSettingsNotFound);
  EXPECT_EQ(acquisition::GetRunOptions().useExtRefOnGenerator, 1u);
  EXPECT_EQ(GetChartScale().maxValue, 20.0);

  EXPECT_EQ(SaveSettings(), 0);
  EXPECT_TRUE(key_.exists);
  EXPECT_EQ(Stored("Use ext. ref. on generator"), "TRUE");
}

// With no store, both calls return kSettingsNotFound and the memory key still holds its one value.
TEST_F(SettingsTest, WithoutAStoreNothingIsReadOrWritten) {
  RegisterGraphicalMode({});
  key_.exists = true;
  key_.values = {{"Read data", "FALSE"}};
  EXPECT_EQ(LoadSettings(), kSettingsNotFound);
  EXPECT_EQ(acquisition::GetRunOptions().readBack, 1u);
  EXPECT_EQ(SaveSettings(), kSettingsNotFound);
  EXPECT_EQ(key_.values.size(), 1u);
}

TEST_F(SettingsTest, TheServicePasswordsAreReadButNeverWritten) {
  key_.exists = true;
  // The second password is an empty text, which must leave the built-in password in place.
  key_.values = {{"Analyzer Service Password 1", "1111"}, {"Analyzer Service Password 2", ""}};
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(instruments::GetAnalyzer().GetServicePasswords().first, "1111");
  EXPECT_EQ(instruments::GetAnalyzer().GetServicePasswords().second,
            instruments::ServicePasswords().second)
      << "an empty text keeps the built-in password";

  // The key is emptied first, so whatever the save writes can be searched for any name containing
  // "Password".
  key_.values.clear();
  ASSERT_EQ(SaveSettings(), 0);
  for (const auto& [name, text] : key_.values) {
    EXPECT_EQ(name.find("Password"), std::string::npos) << name;
    EXPECT_NE(text, "1111");
  }
}

TEST_F(SettingsTest, OverlongTextsAreNotRead) {
  key_.exists = true;
  key_.values = {{"Analyzer Address", std::string(1024, '1')},
                 {"Analyzer Connection", "LAN"},
                 {std::string(1024, 'n'), "x"}};
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(instruments::GetAnalyzer().GetAddress(), "device://lan/")
      << "the type is taken, the overlong address is not";
}

// A stored text that the load could not take stays in the key when the settings are saved again,
// until the user sets that value; everything around it is loaded and kept.
TEST_F(SettingsTest, WhatTheLoadCouldNotTakeIsNeverOverwrittenByADefault) {
  // 34 characters is more than the level command takes; the shorter commands next to it are all
  // accepted.
  const std::string tooLongCommand(34, 'L');
  const std::string tooLongAddress(1024, '1');
  key_.exists = true;
  key_.values = {
      {"User defined generator commands", "TRUE"},
      {"Generator Command Reset", "*RST;*CLS"},
      {"Generator Command Set Frequency", "SOUR:FREQ"},
      {"Generator Command Set Level", tooLongCommand},
      {"Generator Command Rf On", "OUTP ON"},
      {"Generator Command Rf Off", "OUTP OFF"},
      {"Generator Command Ext. Ref.", "ROSC:SOUR EXT"},
      {"Generator Command Ext. Ref. Freq.", "ROSC:EXT:FREQ"},
      {"Analyzer Address", tooLongAddress},
      {"Generator Connection", "lan"},
  };
  // A copy made before the load, to check afterwards that the save left every original text in
  // place.
  const Values stored = key_.values;
  bool userDefined = false;
  instruments::GeneratorCommands before;
  // The default level command, which the refused text must leave unchanged.
  instruments::GetGenerator().GetCommands(&userDefined, &before);
  ASSERT_EQ(LoadSettings(), 0);
  instruments::GeneratorCommands commands;
  instruments::GetGenerator().GetCommands(&userDefined, &commands);
  EXPECT_TRUE(userDefined);
  EXPECT_EQ(commands,
            (instruments::GeneratorCommands{"*RST;*CLS", "SOUR:FREQ", before.level, "OUTP ON",
                                            "OUTP OFF", "ROSC:SOUR EXT", "ROSC:EXT:FREQ"}))
      << "only the level command is refused";

  ASSERT_EQ(SaveSettings(), 0);
  // Every stored text survives, including the refused command and the overlong address, while
  // values the key lacked are added.
  for (const auto& [name, text] : stored) EXPECT_EQ(Stored(name), text) << name;
  EXPECT_EQ(Stored("Read data"), "TRUE") << "the values the key lacked are written";

  // A value the user sets takes the place of the stored text.
  instruments::GetGenerator().SetCommands(true, {"*RST", "FREQ", "LEV", "RF ON", "RF OFF", "", ""});
  ASSERT_EQ(SaveSettings(), 0);
  EXPECT_EQ(Stored("Generator Command Set Level"), "LEV");
  EXPECT_EQ(Stored("Generator Command Reset"), "*RST");
  EXPECT_EQ(Stored("Analyzer Address"), tooLongAddress);
}

TEST_F(SettingsTest, AFailedCommitIsReturned) {
  key_.commitResult = kSettingsAccessDenied;
  EXPECT_EQ(SaveSettings(), kSettingsAccessDenied);
}

// Not part of the fixture, so it resets the run options itself. Setting only the stop frequency
// leaves startFrequencyGiven at 0.
TEST(SettingsAccessors, GivenFrequenciesWinOverTheInstrumentsLimits) {
  acquisition::ResetRunOptions();
  SetStopFrequency(3e9);
  EXPECT_EQ(acquisition::GetStopFrequency(), 3e9);
  EXPECT_EQ(acquisition::GetRunOptions().startFrequencyGiven, 0u);
  SetStartFrequency(5e6);
  EXPECT_EQ(acquisition::GetStartFrequency(), 5e6);
  acquisition::ResetRunOptions();
}

}  // namespace
}  // namespace app
