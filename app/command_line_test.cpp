/*
 * Tests the command-line scanner at two levels. FindOption cuts one option and what follows it out
 * of a line. ParseCommandLine takes every known option out of the line, applies it to the run
 * options and the two instrument controls, and rejects any text that is left. Each test runs a
 * table of cases on a fresh copy of the line and labels each failure with the case name. The
 * fixture resets all process-wide state before and after each test and sends console output into a
 * RecordingEnv, so that the printed pieces and their colour attributes can be compared.
 */
#include "app/command_line.h"

#include <functional>

#include "acquisition/run_options.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"

namespace app {
namespace {

// `option` is the text searched for, with its '=' where it takes a value. `found` is the expected
// return, `value` is what FindOption stores and is checked only on a hit, and `rest` is the line
// after the cut.
struct FindCase {
  const char* name;
  std::string line;
  const char* option;
  int found;
  std::string value;
  std::string rest;
};

// The option text matches anywhere, even inside a word, and case counts. Everything after it up to
// the next blank becomes the value, and one blank goes with it: the one after, or the one before
// when nothing follows. For example, "-wait -nogui" loses " -nogui" and leaves "-wait", and
// "ab-noguicd ef" loses "-noguicd " and leaves "abef" with value "cd".
TEST(FindOption, CutsTheOptionItsValueAndOneNeighbour) {
  // 100 kB of one letter shows that neither the value nor the rest of the line is cut at some
  // fixed size.
  const std::string big(100 * 1024, 'a');
  const FindCase cases[] = {
      {"alone", "-nogui", "-nogui", 1, "", ""},
      {"first", "-nogui -wait", "-nogui", 1, "", "-wait"},
      {"last takes the blank before", "-wait -nogui", "-nogui", 1, "", "-wait"},
      {"middle", "-a -nogui -b", "-nogui", 1, "", "-a -b"},
      {"value", "-maxabs=25 -minabs=-5", "-minabs=", 1, "-5", "-maxabs=25"},
      {"value first", "-minabs=-5 -maxabs=25", "-minabs=", 1, "-5", "-maxabs=25"},
      {"empty value", "-startfrequency= -x", "-startfrequency=", 1, "", "-x"},
      {"glued letters are the flag's value", "-noreadbackX -a", "-noreadback", 1, "X", "-a"},
      {"not only at a word's start", "x-nogui", "-nogui", 1, "", ""},
      {"inside a word", "ab-noguicd ef", "-nogui", 1, "cd", "abef"},
      {"twice: the first copy goes", "-nogui -nogui", "-nogui", 1, "", "-nogui"},
      {"case-sensitive", "-NOGUI", "-nogui", 0, "", "-NOGUI"},
      {"without its '='", "-maxabs", "-maxabs=", 0, "", "-maxabs"},
      {"empty line", "", "-nogui", 0, "", ""},
      {"one blank taken of two", "-nogui  ", "-nogui", 1, "", " "},
      {"only blanks stop a value", "-analyzerip=a\tb -x", "-analyzerip=", 1, "a\tb", "-x"},
      {"100 kB value", "-analyzerip=" + big + " -nogui", "-analyzerip=", 1, big, "-nogui"},
      {"100 kB line, option at its end", big + " -wait", "-wait", 1, "", big},
      {"bytes beyond ASCII", "-analyzerip=\xC3\xA4\xFF -x", "-analyzerip=", 1, "\xC3\xA4\xFF",
       "-x"},
  };
  for (const FindCase& c : cases) {
    std::string line = c.line;
    // The sentinel shows whether FindOption wrote the value. It is compared only on a hit, so
    // these cases leave open what a miss puts there.
    std::string value = "untouched";
    EXPECT_EQ(FindOption(&line, c.option, &value), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.name;
    }
    EXPECT_EQ(line, c.rest) << c.name;
  }
}

// A null line, option or value pointer finds nothing, and the line keeps its text.
TEST(FindOption, AMissingArgumentFindsNothing) {
  std::string line = "-nogui";
  std::string value;
  EXPECT_EQ(FindOption(nullptr, "-nogui", &value), 0);
  EXPECT_EQ(FindOption(&line, nullptr, &value), 0);
  EXPECT_EQ(FindOption(&line, "-nogui", nullptr), 0);
  EXPECT_EQ(line, "-nogui");
}

// The parse writes into process-wide objects (run options, analyzer, generator), so the state is
// reset on both ends. `scoped_` is declared after `env_`, so the recording env exists when
// `scoped_` is built from it.
class ParseCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
};

using acquisition::RunOptions;
using instruments::AnalyzerControl;
using instruments::GeneratorControl;

// `check` gets the run options and the two instrument controls as they stand after the parse.
struct ParseCase {
  const char* name;
  std::string line;
  std::function<void(const RunOptions&, const AnalyzerControl&, const GeneratorControl&)> check;
};

// Every case must be accepted (1), leave the line empty and print nothing. The check lambda then
// inspects what the options changed.
TEST_F(ParseCommandLineTest, AcceptsEveryOptionAndAppliesIt) {
  const ParseCase cases[] = {
      {"nothing given keeps the defaults", "",
       [](const RunOptions& o, const AnalyzerControl& a, const GeneratorControl& g) {
         EXPECT_EQ(o.autoStop, 1u);
         EXPECT_EQ(o.readBack, 1u);
         EXPECT_EQ(o.calibrateTg, 1u);
         EXPECT_EQ(o.minAbs, -10.0);
         EXPECT_EQ(o.maxAbs, 30.0);
         EXPECT_EQ(o.minGradient, -40.0);
         EXPECT_EQ(o.maxGradient, 40.0);
         // The defaults are IEC connections; the generator's GPIB address starts as 28.
         EXPECT_EQ(a.GetAddress(), "device://iec/dev1");
         EXPECT_EQ(g.GetAddress(), "device://iec/dev2");
         EXPECT_EQ(g.GetGpibAddress(), "28");
         EXPECT_EQ(g.GetLevel(), -20.0);
       }},
      {"limits", "-minabs=-5 -maxabs=25 -mingradient=-12.5 -maxgradient=13",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl&) {
         EXPECT_EQ(o.minAbs, -5.0);
         EXPECT_EQ(o.maxAbs, 25.0);
         EXPECT_EQ(o.minGradient, -12.5);
         EXPECT_EQ(o.maxGradient, 13.0);
       }},
      {"flags",
       "-expertmode -noautostop -nodisplayupdate -factory -noreadback -nocaltg "
       "-useextrefongen -user-gencmd",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl& g) {
         EXPECT_EQ(o.expertMode, 1u);
         EXPECT_EQ(o.autoStop, 0u);
         // Each negative flag clears the positive field and also sets its own "no" field.
         EXPECT_EQ(o.noAutoStop, 1u);
         EXPECT_EQ(o.displayUpdate, 0u);
         EXPECT_EQ(o.noDisplayUpdate, 1u);
         EXPECT_EQ(o.factoryMode, 1u);
         EXPECT_EQ(o.readBack, 0u);
         EXPECT_EQ(o.noReadBack, 1u);
         EXPECT_EQ(o.calibrateTg, 0u);
         EXPECT_EQ(o.useExtRefOnGenerator, 1u);
         EXPECT_TRUE(g.IsUserDefined());
       }},
      {"the given generator level survives",
       "-setgeneratorlevel=-33.5 -tgatt=12.5 "
       "-extrefongenfreq=10",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl& g) {
         // A level given on the command line is the one the generator keeps.
         EXPECT_EQ(g.GetLevel(), -33.5);
         EXPECT_EQ(o.tgAttenuation, 12.5);
         EXPECT_EQ(g.GetReferenceFrequency(), 10.0);
       }},
      {"start frequency given, stop not", "-startfrequency=1e9",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl&) {
         EXPECT_EQ(o.startFrequency, 1e9);
         EXPECT_EQ(o.startFrequencyGiven, 1u);
         EXPECT_EQ(o.stopFrequencyGiven, 0u);  // cleared although set before the parse
       }},
      {"a value that is no number reads as 0", "-stopfrequency=abc -maxabs=",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl&) {
         // "abc" and an empty value both read as 0. The Given flag still follows from the option
         // being present, not from its value being a number.
         EXPECT_EQ(o.stopFrequency, 0.0);
         EXPECT_EQ(o.stopFrequencyGiven, 1u);
         EXPECT_EQ(o.maxAbs, 0.0);
       }},
      {"LAN and IEC addresses", "-analyzerip=192.168.1.5 -generatoriec=19",
       [](const RunOptions&, const AnalyzerControl& a, const GeneratorControl& g) {
         EXPECT_EQ(a.GetAddress(), "device://lan/192.168.1.5");
         EXPECT_EQ(a.GetGpibAddress(), "");
         EXPECT_EQ(g.GetAddress(), "device://iec/dev2");
         EXPECT_EQ(g.GetGpibAddress(), "19");
       }},
      {"IEC and LAN the other way round", "-analyzeriec=20 -generatorip=10.0.0.7:1024",
       [](const RunOptions&, const AnalyzerControl& a, const GeneratorControl& g) {
         EXPECT_EQ(a.GetAddress(), "device://iec/dev1");
         EXPECT_EQ(a.GetGpibAddress(), "20");
         EXPECT_EQ(g.GetAddress(), "device://lan/10.0.0.7:1024");
         EXPECT_EQ(g.GetGpibAddress(), "");
       }},
      {"VISA resources", "-analyzervisa=TCPIP::1.2.3.4::INSTR -generatorvisa=GPIB0::28::INSTR",
       [](const RunOptions&, const AnalyzerControl& a, const GeneratorControl& g) {
         EXPECT_EQ(a.GetAddress(), "device://visa/TCPIP::1.2.3.4::INSTR");
         EXPECT_EQ(g.GetAddress(), "device://visa/GPIB0::28::INSTR");
         EXPECT_EQ(g.GetGpibAddress(), "");
       }},
      {"a flag swallows letters glued to it", "-nocaltgfoo",
       [](const RunOptions& o, const AnalyzerControl&, const GeneratorControl&) {
         // The glued letters become the flag's value, which the flag ignores. The line ends up
         // empty and is accepted.
         EXPECT_EQ(o.calibrateTg, 0u);
       }},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the process-wide objects, so each starts from reset state.
    platform::ResetProcessState();
    // stopFrequencyGiven is set before the parse so that the "stop not given" case proves the
    // parse clears it.
    acquisition::GetRunOptions().stopFrequencyGiven = 1;
    env_.pieces.clear();
    std::string line = c.line;
    EXPECT_EQ(ParseCommandLine(&line), 1);
    EXPECT_EQ(line, "");
    EXPECT_EQ(env_.Text(), "") << "an accepted line prints nothing";
    c.check(acquisition::GetRunOptions(), instruments::GetAnalyzer(), instruments::GetGenerator());
  }
}

// `leftover` is the text expected after "Unknown parameter: ".
struct RejectCase {
  const char* name;
  std::string line;
  std::string leftover;
};

// A rejected line gives two pieces: the prefix in attribute 12 and the leftover with the help hint
// in 7. The leftover is what stays after each known option has been looked for once. So
// "-minabs=-5  " keeps one blank, and a second "-minabs=" stays whole.
TEST_F(ParseCommandLineTest, RejectsWhatIsLeftOverWithTheUnknownParameterMessage) {
  const std::string big(100 * 1024, 'z');
  const RejectCase cases[] = {
      {"without '='", "-maxabs", "-maxabs"},
      {"two blanks at the end leave one", "-minabs=-5  ", " "},
      {"an option given twice", "-minabs=-5 -minabs=-7", "-minabs=-7"},
      {"capitals", "-NOGUI", "-NOGUI"},
      {"a word without dash", "nogui", "nogui"},
      {"bytes beyond ASCII", "-nocaltg \xC3\xA4\xFE", "\xC3\xA4\xFE"},
      {"100 kB of text", "-nocaltg " + big, big},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the recorded output is cleared here, not the process state, so options applied in
    // earlier cases remain; the check after the loop relies on that.
    env_.pieces.clear();
    std::string line = c.line;
    EXPECT_EQ(ParseCommandLine(&line), 0);
    using Piece = testing_support::RecordingEnv::Piece;
    EXPECT_EQ(env_.pieces,
              (std::vector<Piece>{{12, "Unknown parameter: "},
                                  {7, c.leftover + "\n\nUse parameter -help to get help!\n\n\n"}}));
  }
  // Options found before the rejection stay applied.
  EXPECT_EQ(acquisition::GetRunOptions().minAbs, -5.0);
}

// "-help" anywhere in the line stops the parse before any option is applied: minAbs stays -10
// although "-minabs=-5" comes first. The help text is one piece in attribute 7.
TEST_F(ParseCommandLineTest, HelpPrintsTheHelpTextAndAppliesNothing) {
  std::string line = "-minabs=-5 -help -noreadback";
  EXPECT_EQ(ParseCommandLine(&line), 0);
  EXPECT_EQ(acquisition::GetRunOptions().minAbs, -10.0);
  EXPECT_EQ(acquisition::GetRunOptions().readBack, 1u);
  ASSERT_EQ(env_.pieces.size(), 1u) << "the whole help text is in the normal colour";
  EXPECT_EQ(env_.pieces[0].attribute, 7);
  const std::string& help = env_.pieces[0].text;
  // rfind with start position 0 can only match at the front, so this is a starts-with check.
  EXPECT_EQ(help.rfind("Command syntax: DXQ-Varudavozuvezerizazeve.exe -parameter1 ...\n\n", 0),
            0u);
  EXPECT_TRUE(help.ends_with("\nexpertmode\t\tStart in expert mode\n\n"));
  // Options that the help leaves out are checked by their names being absent.
  EXPECT_EQ(help.find("factory"), std::string::npos) << "-factory is not listed";
  EXPECT_EQ(help.find("tgatt"), std::string::npos) << "-tgatt= is not listed";
}

TEST_F(ParseCommandLineTest, AnAddressTooLongForItsFieldStopsTheRun) {
  std::string line = "-analyzerip=" + std::string(1100, 'h') + " -generatorip=10.0.0.2";
  EXPECT_EQ(ParseCommandLine(&line), 0);
  EXPECT_EQ(env_.Text(), "Address refused: 1113 characters, at most 1023 allowed.\n");
  EXPECT_EQ(instruments::GetAnalyzer().GetAddress(), "device://iec/dev1");
  EXPECT_EQ(instruments::GetGenerator().GetAddress(), "device://lan/10.0.0.2");
}

// A null line is accepted (1), as an empty one would be.
TEST_F(ParseCommandLineTest, NoLineIsNothingToReject) { EXPECT_EQ(ParseCommandLine(nullptr), 1); }

}  // namespace
}  // namespace app
