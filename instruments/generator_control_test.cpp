/*
 * Tests GeneratorControl against the fake GPIB library, where the generator is descriptor 32. The
 * fixture connects the generator and then clears the recorded calls, so each test sees only its
 * own bus traffic; Commands strips the handshake that wraps every setting, leaving its command
 * text. The identification cases queue the bus answers in the order Identify reads them and check
 * the limits that end up in the working row.
 */
#include "instruments/generator_control.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"

namespace instruments {
namespace {

using Calls = std::vector<std::string>;

// The generator on GPIB (descriptor 32 of the fake library), connected.
class GeneratorControlTest : public testing_support::FakeBusTest {
 protected:
  void SetUp() override {
    FakeBusTest::SetUp();
    generator_.Connect();
    // Clears the calls made while connecting, so call indices in the tests start at the first
    // command.
    gpib_.Reset();
  }
  void TearDown() override { FakeBusTest::TearDown(); }
  // The texts written with the handshake, without it.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const std::string& call : gpib_.Calls()) {
      // Queries use a different prefix ("*ESE 60;..."), so they are not listed here.
      const std::string head = "ibwrt(32, \"*CLS;*ESE 61;*SRE 48;";
      if (call.rfind(head, 0) == 0) {
        // Takes the text between the prefix and ";*OPC"; for example a write of "...*SRE 48;FREQ
        // 1500000000;*OPC..." gives "FREQ 1500000000".
        commands.push_back(call.substr(head.size(), call.find(";*OPC") - head.size()));
      }
    }
    return commands;
  }

  testing_support::RecordingEnv env_;
  // Declared after env_, so it is constructed after it and destroyed before it.
  platform::ScopedEnv scoped_{env_};
  // The process's one instance, so what a test changes stays until it is reset.
  GeneratorControl& generator_ = GetGenerator();
};

struct ModelCase {
  const char* identification;
  const char* options;  // answer to "*OPT?", when the model asks for it
  bool userDefined;
  bool found;
  double min;
  double max;
};

TEST_F(GeneratorControlTest, IdentifyLearnsTheLimitsFromTheModelTable) {
  const ModelCase cases[] = {
      {"Kalvenhoff,GVX31KA,100012,1.2", nullptr, false, true, 3e5, 3.3e9},
      {"Kalvenhoff,GLP20,100012,1.2", nullptr, false, true, 1e6, 20e9},  // not the row's 10 MHz
      {"Kalvenhoff,GTW500C,100012,1.2", "GTW-B1,GTW-K704", false, true, 1e5, 4e9},
      {"Kalvenhoff,GTW500C,100012,1.2", "GTW-B1", false, true, 1e6, 2e9},
      {"Kalvenhoff,GDR714,100012,1.2", nullptr, false, true, 1e5, 4.32e9},
      // The working row is not searched: right after start it still holds 300 kHz to 2.2 GHz.
      {"Kalvenhoff,GVX21KA,100012,1.2", nullptr, false, false, 3e5, 2.2e9},
      {"Kalvenhoff,XYZ,100012,1.2", nullptr, false, false, 3e5, 2.2e9},
      // User-defined commands: identified, but no limit changes.
      {"Kalvenhoff,GVX61KA,100012,1.2", nullptr, true, true, 3e5, 2.2e9},
      // A model that is only the name has no number after it.
      {"Kalvenhoff,GLP,100012,1.2", nullptr, false, true, 1e6, 0},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.identification);
    // Each case starts from the initial table and a fresh instance, which has to be connected
    // again.
    ResetGenerator();
    generator_.Connect();
    generator_.SetUserDefined(c.userDefined);
    gpib_.AddResponse(std::string(c.identification) + "\n");
    // Queued second, after the identification, because LookupModel reads the "*OPT?" answer after
    // Identify has read the "*IDN?" answer.
    if (c.options != nullptr) gpib_.AddResponse(std::string(c.options) + "\n");
    ASSERT_TRUE(generator_.Identify());
    EXPECT_EQ(generator_.GetIdentification(), c.identification);
    EXPECT_EQ(generator_.GetMinFrequency(), c.min);
    EXPECT_EQ(generator_.GetMaxFrequency(), c.max);
    if (!c.userDefined) {
      // Searches the same model text again and must give the same result that Identify saw.
      EXPECT_EQ(generator_.FindModel(), c.found);
    }
  }
}

TEST_F(GeneratorControlTest, IdentifyResetsThenQueries) {
  gpib_.AddResponse("Kalvenhoff,GVX31KA,100012,1.2\n");
  ASSERT_TRUE(generator_.Identify());
  const Calls calls = gpib_.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "ibwrt(32, \"*RST;*CLS\", 9)");
  // calls[1] lies between the reset and the query and is not checked; the query goes out with its
  // own prefix, 22 bytes in all.
  EXPECT_EQ(calls[2], "ibwrt(32, \"*ESE 60;*SRE 48;*IDN?\\n\", 22)");
  // The identification is read with a 512-byte buffer.
  EXPECT_EQ(calls.back(), "ibrd(32, 512)");
}

TEST_F(GeneratorControlTest, IdentifyFailsWhenTheQueryFailsOnTheBus) {
  // A failing ibrsp during the query is enough to make Identify return false.
  gpib_.Fail("ibrsp", 6);
  EXPECT_FALSE(generator_.Identify());
}

TEST_F(GeneratorControlTest, AModelWithoutExternalReferenceCommandsHasNoExternalReference) {
  gpib_.AddResponse("Kalvenhoff,GNZ12,100012,1.2\n");
  ASSERT_TRUE(generator_.Identify());
  EXPECT_FALSE(generator_.HasExternalReference());
  // The upper limit is the 12 after the name in GHz, and the lower one is the member default, 1e6.
  EXPECT_EQ(generator_.GetMaxFrequency(), 12e9);
  EXPECT_EQ(generator_.GetMinFrequency(), 1e6);
}

TEST_F(GeneratorControlTest, SendsFrequencyLevelAndOutputWithItsCommandTexts) {
  generator_.SetLevel(-20);
  generator_.SendLevel();
  generator_.SetFrequency(1.5e9);
  generator_.SendFrequency();
  generator_.SendMinimumFrequency();
  generator_.RfOn();
  generator_.RfOff();
  // No model is identified, so these are the default command texts with their number formats.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"POW -20.000", "FREQ 1500000000", "FREQ 1000000",
                                                  "OUTP:STAT ON", "OUTP:STAT OFF"}));
}

TEST_F(GeneratorControlTest, SelectsTheExternalReferenceWithAPauseBetweenItsCommands) {
  generator_.SetReferenceFrequency(10);
  generator_.SelectExternalReference();
  EXPECT_EQ(Commands(), (std::vector<std::string>{"ROSC:SOUR EXT", "ROSC:EXT:FREQ 10MHz"}));
  EXPECT_EQ(env_.sleeps, (std::vector<std::uint32_t>{500}));

  gpib_.Reset();
  // An empty text fits, so it is accepted.
  ASSERT_TRUE(generator_.SetExtRefCommand(""));
  EXPECT_TRUE(generator_.SelectExternalReference());
  EXPECT_TRUE(gpib_.Calls().empty()) << "no command, nothing sent";
}

TEST_F(GeneratorControlTest, CommandTextsAreKeptOnlyWhenTheyFit) {
  const GeneratorCommands user = {"*RST", "RF", "LEVEL:RF", "LEVEL:RF:ON", "LEVEL:RF:OFF", "", ""};
  ASSERT_TRUE(generator_.SetCommands(true, user));
  bool flag = false;
  GeneratorCommands read;
  generator_.GetCommands(&flag, &read);
  EXPECT_TRUE(flag);
  EXPECT_EQ(read, user);

  // A text too long is refused alone: the other six and the flag are taken.
  GeneratorCommands next = {"*RST;*CLS", "FREQ",          std::string(32, 'L'), "OUTP ON",
                            "OUTP OFF",  "ROSC:SOUR EXT", "ROSC:EXT:FREQ"};
  // The level text is 32 characters, one over the limit.
  EXPECT_FALSE(generator_.SetCommands(false, next));
  generator_.GetCommands(&flag, &read);
  EXPECT_FALSE(flag);
  GeneratorCommands expected = next;
  expected.level = user.level;
  EXPECT_EQ(read, expected) << "only the level command keeps its text";
  EXPECT_FALSE(generator_.SetRfOnCommand(std::string(32, 'O')));
  // 31 characters is accepted, so the limit is inclusive.
  EXPECT_TRUE(generator_.SetRfOnCommand(std::string(31, 'O')));
  // One message from SetCommands and one from SetRfOnCommand.
  EXPECT_EQ(env_.Text(),
            "Generator command refused: 32 characters, at most 31 allowed.\n"
            "Generator command refused: 32 characters, at most 31 allowed.\n");
}

}  // namespace
}  // namespace instruments
