/*
 * Tests the acquisition steps against a fake GPIB bus whose analyzer answers are scripted in the
 * order the steps read them, while the console pieces, sleeps and window messages are recorded.
 * StepsTest connects both instruments, sets the analyzer model and clears the bus log, so each
 * test starts from a clean command list. AnalyzerCommands turns the recorded writes back into the
 * bare texts sent to the analyzer, and most tests compare those texts or the console with expected
 * strings. TemperatureCoefficientFileTest adds temporary coefficient files, and EvaluatePointTest
 * adds the correction data and sweep that one judged point needs.
 */
#include "acquisition/steps.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "acquisition/temperature_fm.h"
#include "acquisition/tolerance.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "instruments/frequency_sweep.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/number_text.h"
#include "platform/process_state.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"
#include "tests/support/recording_window.h"
#include "tests/support/work_folder.h"

namespace acquisition {
namespace {

using Piece = testing_support::RecordingEnv::Piece;

using testing_support::RecordingWindow;

// Both instruments on the fake GPIB bus (analyzer descriptor 32, generator 33), the analyzer
// configured as a DXQ-3N; the answers the analyzer gives are scripted in the order asked.
class StepsTest : public testing_support::FakeBusTest {
 protected:
  // Both instruments are connected and the model is set before the reset. The reset then drops
  // that connection traffic and any leftover answers, so the commands a test counts are only those
  // its steps send.
  void SetUp() override {
    FakeBusTest::SetUp();
    instruments::GetAnalyzer().Connect();
    instruments::GetGenerator().Connect();
    instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-3N,100005,2.40");
    gpib_.Reset();
  }
  // Only forwards to the base. TemperatureCoefficientFileTest overrides it to delete its files
  // first.
  void TearDown() override { FakeBusTest::TearDown(); }
  // Answers are used in the order the steps read. A read with an empty queue gets no answer, which
  // several tests use as the analyzer staying silent.
  void Answer(const std::string& answer) { gpib_.AddResponse(answer); }
  // The texts the analyzer (descriptor 32) received, without the handshake around them.
  std::vector<std::string> AnalyzerCommands() const {
    // Each recorded call that is a write to descriptor 32 with one of the two handshake prefixes
    // gives one command. The text runs from the prefix's end to the last quote-comma-space, which
    // closes the written text. One trailing terminator is then removed, so a call reading
    // ibwrt(32, "*ESE 60;*SRE 48;X;*OPC\n", …) yields "X".
    std::vector<std::string> commands;
    for (const std::string& call : gpib_.Calls()) {
      // The two prefixes begin differently, so at most one can match a call. Reads and writes to
      // the generator (33) match neither and are skipped.
      for (const std::string head :
           {"ibwrt(32, \"*CLS;*ESE 61;*SRE 48;", "ibwrt(32, \"*ESE 60;*SRE 48;"}) {
        // rfind with position 0 is a starts-with test.
        if (call.rfind(head, 0) != 0) continue;
        std::string text = call.substr(head.size(), call.rfind("\", ") - head.size());
        // The escaped ";*OPC\n" must be tried before the bare "\n". Otherwise a command sent with
        // the completion query would keep ";*OPC" at its end.
        for (const std::string tail : {";*OPC\\n", "\\n"}) {
          if (text.size() >= tail.size() && text.ends_with(tail)) {
            text.resize(text.size() - tail.size());
            break;
          }
        }
        commands.push_back(text);
      }
    }
    return commands;
  }

  // Records every console piece with its attribute, and every sleep.
  testing_support::RecordingEnv env_;
  // Declared after env_, so the recording environment is installed only once env_ exists and
  // removed before env_ is destroyed.
  platform::ScopedEnv scoped_{env_};
  // Collects error texts, message boxes and redraw counts aimed at the main window.
  RecordingWindow window_;
};

// One row of the judged-step table. The step is a std::function, so the different step functions
// with the same signature fit in one array.
struct JudgedCase {
  const char* name;
  std::function<int(output::StatusSink*)> step;
  const char* answer;
  int result;
  std::string console;     // everything printed
  const char* windowText;  // the error box, or null
};

// For each of these steps, "1" passes, while "0", "2", "A" or no answer fails with a message
// naming the service function and what came back. For SetUpMeasurement, "2" instead gives the LO3
// text. The console and the error box carry the same message.
TEST_F(StepsTest, JudgedStepsPassOnlyOnALeadingOne) {
  const JudgedCase cases[] = {
      {"powermeter passes", EnablePowermeter, "1\n", 1,
       "Enable powermeter ... \t\t\t\t\t\t\tPASSED\n", nullptr},
      {"powermeter fails", EnablePowermeter, "0\n", 0,
       "Enable powermeter ... \n\nService function (Powermeter) failed.\n-> "
       "0\t\t\t\t\t\t\tFAILED\n",
       "\n\nService function (Powermeter) failed.\n-> 0"},
      {"stop and reset answers 2", StopAndReset, "2\n", 0,
       "Stop and reset ... \n\nService function 2.0.5.5 failed.\ndiag:serv:sfun? '2.0.5.5' -> "
       "2\t\t\t\t\t\t\tFAILED\n",
       "\n\nService function 2.0.5.5 failed.\ndiag:serv:sfun? '2.0.5.5' -> 2"},
      {"copy with no answer at all", CopyCalToUncal, "", 0,
       "Copy cal to uncal ... \n\nService function 3.0.7 failed.\ndiag:serv:sfun? '3.0.7' -> "
       "\t\t\t\t\t\t\tFAILED\n",
       "\n\nService function 3.0.7 failed.\ndiag:serv:sfun? '3.0.7' -> "},
      {"cal signal passes", MeasureCalSignalLevelError, "1\n", 1,
       "Level error (cal signal) ... \t\t\t\t\t\tPASSED\n", nullptr},
      {"set-up answers 2: the LO3 text", SetUpMeasurement, "2\n", 0,
       "Generator: RF off ...\n\nSet calibration state to off ...\nSet up measurement ... \n\nLO3 "
       "offset level correction missing!\nPlease follow the instructions from Service "
       "Circular:\n\"Some instruments produce a step in the resolution filter "
       "curve\"\t\t\t\t\t\t\tFAILED\n",
       "\n\nLO3 offset level correction missing!\nPlease follow the instructions from Service "
       "Circular:\n\"Some instruments produce a step in the resolution filter curve\""},
      {"set-up answers A", SetUpMeasurement, "A\n", 0,
       "Generator: RF off ...\n\nSet calibration state to off ...\nSet up measurement ... "
       "\n\nService function 2.0.5.0 failed.\ndiag:serv:sfun? '2.0.5.0' -> A\t\t\t\t\t\t\tFAILED\n",
       "\n\nService function 2.0.5.0 failed.\ndiag:serv:sfun? '2.0.5.0' -> A"},
  };
  for (const JudgedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorders keep collecting across the loop, so each case clears them. The bus is not
    // reset, but each case queues at most one answer and its step reads it.
    env_.pieces.clear();
    window_.errors.clear();
    // An empty answer queues nothing, so the step reads no answer and prints nothing after the
    // arrow.
    if (c.answer[0] != '\0') Answer(c.answer);
    EXPECT_EQ(c.step(&window_), c.result);
    EXPECT_EQ(env_.Text(), c.console);
    // The last piece is the verdict. PASSED is written with attribute 10 and FAILED with 12.
    EXPECT_EQ(env_.pieces.back().attribute, c.result ? 10 : 12);
    if (c.windowText == nullptr) {
      EXPECT_TRUE(window_.errors.empty());
    } else {
      EXPECT_EQ(window_.errors, std::vector<std::string>{c.windowText});
    }
  }
}

// The reference check reads the frequency condition: bit 8 set is no signal at the reference
// input. An analyzer that gives no answer has shown no signal either.
TEST_F(StepsTest, OnlyAnAnswerWithoutBit8ReportsAnExternalReference) {
  // 256 is bit 8 alone and 511 holds bits 0 to 8, so both mean no signal. Only 0 reports a
  // reference.
  const struct {
    const char* name;
    const char* answer;  // null: no answer at all
    int present;
  } cases[] = {
      {"bit 8 set", "256\n", 0},
      {"bit 8 clear", "0\n", 1},
      {"bit 8 among others", "511\n", 0},
      {"no answer", nullptr, 0},
  };
  for (const auto& c : cases) {
    // Reset before each case, so the "no answer" case really finds an empty queue.
    gpib_.Reset();
    if (c.answer != nullptr) Answer(c.answer);
    EXPECT_EQ(CheckExternalReference(), c.present) << c.name;
  }
}

// The passing bounds shown are -17 to 13 dB without a preselector and -22 to 8 dB with one. Each
// span is 30 dB wide, and a value just 0.1 dB outside fails.
TEST_F(StepsTest, TheTrackingGeneratorLevelErrorMayDifferBy15dB) {
  const struct {
    const char* answer;
    bool preselector;
    int result;
  } cases[] = {{"-17.0\n", false, 1}, {"-17.1\n", false, 0}, {"13.0\n", false, 1},
               {"-22.0\n", true, 1},  {"8.0\n", true, 1},    {"8.1\n", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    instruments::AnalyzerControlTestPeer::SetPreselectorInfo(instruments::GetAnalyzer(),
                                                             c.preselector ? "PRE:1234" : "");
    // A DXQ-3N has no preselector paths; the preselector cases take a model that has them.
    instruments::GetAnalyzer().ConfigureModel(c.preselector ? "Kalvenhoff,DXQ-6,100007,2.40"
                                                            : "Kalvenhoff,DXQ-3N,100005,2.40");
    Answer(c.answer);
    double levelError = 0;
    EXPECT_EQ(ReadBackTrackingGeneratorLevelError(&window_, &levelError), c.result);
    // The value read is handed back even when the step fails.
    EXPECT_EQ(levelError, std::stod(c.answer));
  }
  // Neither a passing nor a failing level error puts a message on the window.
  EXPECT_TRUE(window_.errors.empty()) << "no window message";
}

// The comparison is strict: -29.99 dBm passes, and exactly -30.00 dBm fails with a window message.
TEST_F(StepsTest, TheGeneratorMustDeliverMoreThanMinus30dBm) {
  Answer("-29.99\n");
  EXPECT_EQ(CheckGeneratorLevel(&window_), 1);
  EXPECT_EQ(env_.Text(), "Checking generator level (-29.99 dBm)\t\t\t\t\tPASSED\n\n\n");
  env_.pieces.clear();
  Answer("-30.00\n");
  EXPECT_EQ(CheckGeneratorLevel(&window_), 0);
  EXPECT_EQ(window_.errors,
            std::vector<std::string>{"Generator level should be > -30 dBm,\nbut a measurement "
                                     "revealed only -30.00 dBm!\n\nPlease check your device "
                                     "connections!"});
}

TEST_F(StepsTest, AGeneratorLevelThatIsNoFiniteNumberFails) {
  for (const char* answer : {"inf\n", "nan\n"}) {
    SCOPED_TRACE(answer);
    window_.errors.clear();
    Answer(answer);
    EXPECT_EQ(CheckGeneratorLevel(&window_), 0);
    ASSERT_EQ(window_.errors.size(), 1u);
    // std::string(answer, 3) keeps the first three characters, dropping the newline, so the
    // message must show "inf" or "nan" as read.
    EXPECT_NE(window_.errors[0].find(std::string("revealed only ") + std::string(answer, 3)),
              std::string::npos)
        << window_.errors[0];
  }
}

// Each save answers "1" when the EEPROM holds the data; any other answer fails the step at once.
TEST_F(StepsTest, EverySaveToAnEepromMustAnswerOne) {
  // The announcements are printed as each save is asked. The verdict follows the last one asked.
  const std::string frontend = "Save data to Frontend EEPROM ... ";
  const std::string preselector = "Save data to Preselector EEPROM ... ";
  const struct {
    const char* name;
    bool preselectorFitted;
    std::vector<std::string> answers;
    int result;
    std::string console;
    std::size_t saves;  // asked
  } cases[] = {
      {"frontend saved", false, {"1\n"}, 1, frontend + "\t\t\t\t\t\tPASSED\n", 1},
      {"frontend refused",
       false,
       {"0\n"},
       0,
       frontend + "\n\nService function 3.3.1 failed.\ndiag:serv:sfun? '3.3.1' -> 0" +
           "\t\t\t\t\t\tFAILED\n",
       1},
      {"frontend without answer",
       false,
       {},
       0,
       frontend + "\n\nService function 3.3.1 failed.\ndiag:serv:sfun? '3.3.1' -> " +
           "\t\t\t\t\t\tFAILED\n",
       1},
      {"both saved", true, {"1\n", "1\n"}, 1, frontend + preselector + "\t\t\t\t\t\tPASSED\n", 2},
      {"preselector answers 2",
       true,
       {"1\n", "2\n"},
       0,
       frontend + preselector +
           "\n\nService function 3.14.1 failed.\ndiag:serv:sfun? '3.14.1' -> 2\t\t\t\t\t\tFAILED\n",
       2},
      {"frontend refused, preselector not asked",
       true,
       {"0\n", "1\n"},
       0,
       frontend + "\n\nService function 3.3.1 failed.\ndiag:serv:sfun? '3.3.1' -> 0" +
           "\t\t\t\t\t\tFAILED\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases can leave answers unread, as the last case does on purpose. The reset keeps
    // them from reaching the next case.
    gpib_.Reset();
    env_.pieces.clear();
    instruments::AnalyzerControlTestPeer::SetPreselectorInfo(instruments::GetAnalyzer(),
                                                             c.preselectorFitted ? "PRE:1234" : "");
    instruments::GetAnalyzer().ConfigureModel(
        c.preselectorFitted ? "Kalvenhoff,DXQ-6,100007,2.40" : "Kalvenhoff,DXQ-3N,100005,2.40");
    // The number of analyzer commands, not of answers, proves how many saves were asked. In the
    // last case the second answer stays unused.
    for (const std::string& answer : c.answers) Answer(answer);
    EXPECT_EQ(SaveToEeproms(), c.result);
    EXPECT_EQ(env_.Text(), c.console);
    EXPECT_EQ(AnalyzerCommands().size(), c.saves);
  }
}

// With an error flagged in the status byte, the answer is an error entry rather than a level. The
// step prints it, asks whether a power meter is plugged in and fails without sleeping.
TEST_F(StepsTest, WithoutPowerMeterTheLevelCheckGivesUp) {
  gpib_.SetStatusByte(0x44);  // the error queue holds an error
  Answer("-200,\"No power meter\"\n");
  EXPECT_EQ(CheckGeneratorLevel(&window_), 0);
  EXPECT_EQ(env_.Text(),
            "Checking generator level: FETC:PMET? -> -200,\"No power meter\"\nIs there really a "
            "powermeter plugged into the DXQ?\t\t\tFAILED\n\n\n");
  EXPECT_EQ(window_.boxes,
            std::vector<std::string>{"Error: Is there really a powermeter plugged into the DXQ?"});
  EXPECT_TRUE(env_.sleeps.empty()) << "no retries outside factory mode";

  // In factory mode the query is repeated: 30 answers give 30 tries with 29 sleeps between them,
  // and the step still fails.
  GetRunOptions().factoryMode = 1;
  for (int i = 0; i < 30; ++i) Answer("-200,\"No power meter\"\n");
  EXPECT_EQ(CheckGeneratorLevel(&window_), 0);
  EXPECT_EQ(env_.sleeps.size(), 29u) << "29 more tries, 2 s apart";
}

// The reverse of the judged steps: only "0" passes, while "1" and no answer fail.
TEST_F(StepsTest, TheCalibrationOfTheTrackingGeneratorSucceedsWithZero) {
  Answer("0\n");
  EXPECT_EQ(CalibrateTrackingGenerator(), 1);
  Answer("1\n");
  EXPECT_EQ(CalibrateTrackingGenerator(), 0);
  EXPECT_EQ(CalibrateTrackingGenerator(), 0) << "no answer";
}

// A level error that is NaN or infinite would pass every limit: the read-back step fails and names
// the answer; every setting is still read.
TEST_F(StepsTest, ALevelErrorReadBackThatIsNoFiniteNumberFailsItsStep) {
  using ReadBackStep =
      int (*)(output::StatusSink*, CheckedVector<double>*, std::uint32_t, std::uint32_t);
  // The two read-back steps differ in announcement, first query and the tab run that aligns their
  // verdicts.
  const struct {
    const char* name;
    ReadBackStep step;
    std::string announcement;
    std::string firstQuery;
    std::string tabs;
  } steps[] = {
      {"cal frequency", ReadBackCalFrequencyLevelErrors,
       "Read back level error at cal frequency ... ", "diag:serv:sfun? '2.0.5.1.22006'",
       "\t\t\t\t"},
      {"cal signal", ReadBackCalSignalLevelErrors, "Read back level error (cal signal) ... ",
       "diag:serv:sfun? '3.0.8.22006.3'", "\t\t\t\t\t"},
  };
  for (const auto& step : steps) {
    // "1e999" overflows a double to infinity when parsed, so only "0.25" counts as finite.
    for (const char* answer : {"0.25", "NaN", "-inf", "1e999"}) {
      SCOPED_TRACE(std::string(step.name) + " " + answer);
      gpib_.Reset();
      env_.pieces.clear();
      Answer(std::string(answer) + "\n");
      // The other 16 settings answer 0.5. After the first answer fails, the remaining reads must
      // still consume them, as errors[16] shows.
      for (int i = 1; i < 17; ++i) Answer("0.5\n");
      CheckedVector<double> errors(17, 0.0);
      const bool finite = std::string(answer) == "0.25";
      EXPECT_EQ(step.step(&window_, &errors, 0, 0), finite ? 1 : 0);
      EXPECT_EQ(env_.Text(), step.announcement +
                                 (finite ? ""
                                         : "\n\nRead back failed.\n" + step.firstQuery + " -> " +
                                               answer + " (not a finite number)") +
                                 step.tabs + (finite ? "PASSED\n" : "FAILED\n"));
      const std::vector<std::string> commands = AnalyzerCommands();
      // A non-finite first answer does not stop the reading: all 17 settings are queried.
      ASSERT_EQ(commands.size(), 17u) << "every setting is read";
      EXPECT_EQ(commands[0], step.firstQuery);
      EXPECT_EQ(errors[16], 0.5);
    }
  }
}

// 127.9 becomes 127, cut toward zero. 1e30 exceeds an int and is clamped to the largest int.
TEST_F(StepsTest, TheDacValueIsTruncated) {
  Answer("127.9\n");
  int dac = 0;
  EXPECT_EQ(ReadTcxoDacValue(&window_, &dac), 1);
  EXPECT_EQ(dac, 127);
  Answer("1e30\n");
  ReadTcxoDacValue(&window_, &dac);
  EXPECT_EQ(dac, 2147483647) << "clamped, not undefined";
}

// A token matches when it is followed by a comma, the end of the list or a non-digit. "B9X"
// therefore holds B9, while "B91" and "B40" do not hold B9 or B4. An empty list holds nothing.
TEST_F(StepsTest, HasOptionIgnoresLongerNumbers) {
  const struct {
    const char* options;
    const char* token;
    int found;
  } cases[] = {{"B91,B9", "B9", 1}, {"B91", "B9", 0}, {"B4,B9", "B9", 1},   {"B9,B4", "B9", 1},
               {"", "B9", 0},       {"B4", "B4", 1},  {"B40,B41", "B4", 0}, {"B9X", "B9", 1}};
  for (const auto& c : cases) {
    GetAcquisitionState().analyzerOptions = c.options;
    EXPECT_EQ(HasOption(c.token), c.found) << c.options << " " << c.token;
  }
}

TEST_F(StepsTest, TheAcquisitionRangeIsTheCommonRangeUnlessGiven) {
  double start = 0;
  double stop = 0;
  GetAcquisitionRange(&start, &stop);
  EXPECT_EQ(start, 1e7);   // analyzer 10 MHz above the generator's 300 kHz
  EXPECT_EQ(stop, 2.2e9);  // the generator's 2.2 GHz below the analyzer's 3 GHz
  // The start from the options is used only when startFrequencyGiven is also set.
  GetRunOptions().startFrequency = 5e8;
  GetRunOptions().startFrequencyGiven = 1;
  GetAcquisitionRange(&start, &stop);
  EXPECT_EQ(start, 5e8);
}

// Without a correction list, the three commands leave the service level. A value file is still
// written, and the slash in the serial number "100/005" appears as an underscore in its name.
TEST_F(StepsTest, FinishingLeavesTheServiceLevelAndWritesTheValueFile) {
  const testing_support::WorkFolder folder(testing_support::WorkFolder::Enter::kYes);
  instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-3N,100/005,2.40");
  FinishAcquisition(nullptr, &window_);
  EXPECT_EQ(AnalyzerCommands(),
            (std::vector<std::string>{"diag:serv:sfun '1.99.2.1.0'", "diag:serv:sfun '2.0.24.0.2'",
                                      "SYST:PASS:RESET"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "wqt_100_005.csv"));
}

// Within the mask, ±999 dB is inclusive and anything further fails. At 6e10 Hz, beyond the last
// segment, any value passes. Segment indices outside the table (4 and -1) give a limit of -9999.
TEST(Tolerance, TheMaskIsOpenAboveAndBelow999dB) {
  EXPECT_EQ(CheckToleranceRange(1e9, 999.0), 1);
  EXPECT_EQ(CheckToleranceRange(1e9, 999.01), 0);
  EXPECT_EQ(CheckToleranceRange(2e9, -999.0), 1);
  EXPECT_EQ(CheckToleranceRange(2e9, -999.5), 0);
  EXPECT_EQ(CheckToleranceRange(6e10, 5000.0), 1) << "beyond the mask nothing is judged";
  EXPECT_EQ(GetUpperLimitSegment(1).start, 1.28e9);
  EXPECT_EQ(GetLowerLimitSegment(3).stop, 5e10);
  EXPECT_EQ(GetUpperLimitSegment(4).limit, -9999.0);
  EXPECT_EQ(GetLowerLimitSegment(-1).limit, -9999.0);
}

// The header line is skipped and a CRLF ending still parses. Reading stops at the first row that
// fails, so row 4 after the broken row 3 is lost.
TEST(TemperatureCoefficients, RowsAreReadUntilTheFirstThatDoesNotParse) {
  const std::vector<TemperatureCoefficientRow> rows = ParseTemperatureCoefficients(
      "Row;c1;c2;c3;c4;c5;c6;c7;preamp\n"
      "1;0.1;0.2;0.3;0.4;0.5;0.6;0.7;0\n"
      "2;-0.25;0;0;0;0;0;0;1\r\n"
      "3;broken\n"
      "4;0;0;0;0;0;0;0;0\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_FLOAT_EQ(rows[0].coefficients[6], 0.7f);
  EXPECT_FALSE(rows[0].preamp);
  EXPECT_FLOAT_EQ(rows[1].coefficients[0], -0.25f);
  EXPECT_TRUE(rows[1].preamp);

  std::string many = "header\n";
  for (int i = 0; i < 25; ++i) many += std::to_string(i) + ";1;1;1;1;1;1;1;0\n";
  // Of 25 valid rows only 18 are kept.
  EXPECT_EQ(ParseTemperatureCoefficients(many).size(), 18u);
  EXPECT_TRUE(ParseTemperatureCoefficients("").empty());
}

// Writes coefficient files to the temporary folder and removes them in TearDown.
class TemperatureCoefficientFileTest : public StepsTest {
 protected:
  std::string WriteFile(const std::string& text) {
    // The name depends only on the process id, so every call in one test writes the same file
    // again and lists its name once more. std::filesystem::remove returns false for a name already
    // gone, so repeated entries do no harm.
    const std::string name = (std::filesystem::temp_directory_path() /
                              ("dxq_tempcoeff_" + std::to_string(getpid()) + ".csv"))
                                 .string();
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its name is returned.
    std::ofstream(name) << text;
    files_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const std::string& name : files_) std::filesystem::remove(name);
    StepsTest::TearDown();
  }
  std::vector<std::string> files_;
};

// The file holds 17 rows for 17 settings. Row 0's c1 is 0, rows 1 to 12 carry their number plus
// .5, and the four preamp-on rows carry -0.25.
TEST_F(TemperatureCoefficientFileTest, WritesOneCoefficientPerSetting) {
  // 13 preamp-off rows (0 to 60 dB), then 4 preamp-on rows; c1 carries the row's number.
  std::string text = "No;c1;c2;c3;c4;c5;c6;c7;Preamp\n";
  for (int row = 0; row < 13; ++row) {
    text += std::to_string(row) + ";" + (row == 0 ? "0" : std::to_string(row) + ".5") +
            ";9;9;9;9;9;9;0\n";
  }
  for (int row = 0; row < 4; ++row) text += std::to_string(row) + ";-0.25;9;9;9;9;9;9;1\n";
  for (int i = 0; i < 17; ++i) Answer("1\n");  // an analyzer that answers, though nobody judges it
  WriteTemperatureCoefficients(WriteFile(text));
  const std::vector<std::string> commands = AnalyzerCommands();
  ASSERT_EQ(commands.size(), 17u);
  // Negative values are sent through 3.0.14 with their magnitude and positive ones through 3.0.13.
  // Zero takes the negative form.
  EXPECT_EQ(commands[0], "diag:serv:sfun? '3.0.14.22006.-0.000000'");  // 0 goes as a negative 0
  EXPECT_EQ(commands[1], "diag:serv:sfun? '3.0.13.22007.1.500000'");
  EXPECT_EQ(commands[12], "diag:serv:sfun? '3.0.13.22023.12.500000'");
  EXPECT_EQ(commands[13], "diag:serv:sfun? '3.0.14.22013.0.250000'");
  EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \t\t\t\tPASSED\n\n\n");
}

// Each file has fewer rows than the settings need, so no coefficient is sent. The same verdict
// results for a path that cannot be opened.
TEST_F(TemperatureCoefficientFileTest, AnIncompleteFileWritesNothing) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"only preamp-off rows", "h\n0;1;1;1;1;1;1;1;0\n1;1;1;1;1;1;1;1;0\n"},
      {"too few rows for 60 dB",
       "h\n0;1;1;1;1;1;1;1;0\n1;1;1;1;1;1;1;1;0\n0;1;1;1;1;1;1;1;1\n1;1;1;1;1;1;1;1;1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.pieces.clear();
    gpib_.Reset();
    WriteTemperatureCoefficients(WriteFile(c.text));
    EXPECT_TRUE(AnalyzerCommands().empty());
    EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \t\t\t\tFAILED\n\n\n");
  }
  env_.pieces.clear();
  WriteTemperatureCoefficients("/nonexistent/TempCoeff.csv");
  EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \t\t\t\tFAILED\n\n\n");
}

// 13 preamp-off rows (0 to 60 dB), then 4 preamp-on rows: one row for each setting of a DXQ-3N.
std::string CompleteCoefficientText(const std::string& lineEnd = "\n") {
  // The rows are those of the test above, with the same c1 in every preamp-off row. The line end
  // can be chosen so that CRLF and LF files can be compared.
  std::string text = "No;c1;c2;c3;c4;c5;c6;c7;Preamp" + lineEnd;
  for (int row = 0; row < 13; ++row) text += std::to_string(row) + ";0.5;9;9;9;9;9;9;0" + lineEnd;
  for (int row = 0; row < 4; ++row) text += std::to_string(row) + ";-0.25;9;9;9;9;9;9;1" + lineEnd;
  return text;
}

TEST_F(TemperatureCoefficientFileTest, LineEndsMakeNoDifference) {
  std::string unterminated = CompleteCoefficientText();
  // The default line end is one character, so this drops only the final newline.
  unterminated.pop_back();
  std::vector<std::string> first;
  for (const std::string& text :
       {CompleteCoefficientText(), CompleteCoefficientText("\r\n"), unterminated}) {
    gpib_.Reset();
    env_.pieces.clear();
    for (int i = 0; i < 17; ++i) Answer("1\n");
    WriteTemperatureCoefficients(WriteFile(text));
    const std::vector<std::string> commands = AnalyzerCommands();
    ASSERT_EQ(commands.size(), 17u);
    EXPECT_EQ(commands[0], "diag:serv:sfun? '3.0.13.22006.0.500000'");
    EXPECT_TRUE(commands[16].ends_with(".0.250000'")) << commands[16];
    // The first file's commands are the reference that the other two must equal.
    if (first.empty()) first = commands;
    EXPECT_EQ(commands, first);
    EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \t\t\t\tPASSED\n\n\n");
  }
}

// A coefficient that is NaN, infinite or absurdly large would be sent as "-nan" or "inf": the file
// is refused with the row and the text of the coefficient, and nothing is written.
TEST_F(TemperatureCoefficientFileTest, ACoefficientThatIsNoSaneFiniteNumberWritesNothing) {
  // "1e300" and "-1000.5" parse but exceed the magnitude limit, which the last part shows to be
  // 1000 exactly. The message names the file, row 5, column c1 and the text as written.
  for (const char* bad : {"nan", "inf", "-INF", "1e300", "-1000.5"}) {
    SCOPED_TRACE(bad);
    gpib_.Reset();
    env_.pieces.clear();
    std::string text = CompleteCoefficientText();
    // Row numbers 5 occur only among the preamp-off rows, and the leading newline anchors the
    // match at a row start, so this finds row 5 alone.
    const std::string row5 = "\n5;0.5;";
    text.replace(text.find(row5), row5.size(), "\n5;" + std::string(bad) + ";");
    const std::string name = WriteFile(text);
    WriteTemperatureCoefficients(name);
    EXPECT_TRUE(AnalyzerCommands().empty());
    EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \n\n" + name + ": row 5: coefficient c1 is " + bad +
                               "\t\t\t\tFAILED\n\n\n");
  }
  // The magnitude limit itself passes.
  gpib_.Reset();
  env_.pieces.clear();
  std::string text = CompleteCoefficientText();
  // 7 is the length of "\n5;0.5;".
  text.replace(text.find("\n5;0.5;"), 7, "\n5;-1000;");
  for (int i = 0; i < 17; ++i) Answer("1\n");
  WriteTemperatureCoefficients(WriteFile(text));
  EXPECT_EQ(AnalyzerCommands().at(5), "diag:serv:sfun? '3.0.14.22011.1000.000000'");
}

// The bytes this process has read from files so far (-1 where the system does not tell).
long long BytesRead() {
  // Reads the rchar line of Linux's /proc/self/io, which counts bytes returned by the process's
  // read calls. When that file is missing, the loop ends without a match and -1 is returned.
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar: ", 0) == 0) return std::stoll(line.substr(7));
  }
  return -1;
}

TEST_F(TemperatureCoefficientFileTest, AFileFarTooLargeIsRefusedWithoutReadingIt) {
  // Complete rows at its start, then (sparse) zero bytes up to 200 MB.
  const std::string name = WriteFile(CompleteCoefficientText());
  // 200u << 20 is 209715200 bytes. The file has complete rows at its start followed by zero bytes.
  std::filesystem::resize_file(name, 200u << 20);
  const long long before = BytesRead();
  WriteTemperatureCoefficients(name);
  const long long after = BytesRead();
  EXPECT_TRUE(AnalyzerCommands().empty());
  EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \n\n" + name +
                             " has 209715200 bytes, more than the 65536 a coefficient file may "
                             "have\t\t\t\tFAILED\n\n\n");
  // Without the counter the read check is skipped; the refusal is still checked.
  if (before >= 0) {
    EXPECT_LT(after - before, 1 << 20) << "read, though refused";
  }
}

TEST_F(TemperatureCoefficientFileTest, ALineFarTooLongIsRefused) {
  std::string text = CompleteCoefficientText();
  text.insert(text.find("\n3;"), std::string(2000, ' '));  // row 2 ends in blanks
  const std::string name = WriteFile(text);
  WriteTemperatureCoefficients(name);
  EXPECT_TRUE(AnalyzerCommands().empty());
  EXPECT_EQ(env_.Text(), "Write Tempcoeff ... \n\n" + name +
                             ": line 4 is longer than 1024 characters\t\t\t\tFAILED\n\n\n");
}

// Without an FM frontend or an extension board, the step returns 0 and sends nothing. With a
// frontend listed, it sends one set-up command, then 37 frequencies from 7000 to 11500 with two
// commands each, then a reset.
TEST_F(StepsTest, TheFmFrontendIsCalibratedAt37Frequencies) {
  EXPECT_EQ(CalibrateFmFrontend(0, &window_), 0);
  EXPECT_TRUE(gpib_.Calls().empty()) << "neither FM frontend nor extension board: silent";

  instruments::AnalyzerControlTestPeer::SetHardwareInfo(instruments::GetAnalyzer(),
                                                        "FRONTEND 1|6284.7100|01");
  Answer("1\n");  // set-up
  // 74 answers, two for each of the 37 frequencies.
  for (int i = 0; i < 74; ++i) Answer("1\n");
  Answer("1\n");  // reset
  EXPECT_EQ(CalibrateFmFrontend(1, &window_), 1);
  const std::vector<std::string> commands = AnalyzerCommands();
  ASSERT_EQ(commands.size(), 76u);
  EXPECT_EQ(commands[1], "diag:serv:sfun? '2.0.5.32.7000'");
  EXPECT_EQ(commands[2], "diag:serv:sfun? '2.0.5.28.7000'");
  EXPECT_EQ(commands[74], "diag:serv:sfun? '2.0.5.28.11500'");
  EXPECT_EQ(commands[75], "diag:serv:sfun? '2.0.5.35'");
}

}  // namespace
}  // namespace acquisition

namespace acquisition {
namespace {

// One point of a DXQ-3N (17 settings) judged with the analyzer's read-back answers scripted.
class EvaluatePointTest : public StepsTest {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // Fresh correction data and a sweep from 10 MHz to 3 GHz for each test. Points judged within
    // one test build on each other.
    data_ = std::make_unique<CorrectionData>(instruments::GetAnalyzer());
    sweep_ = std::make_unique<instruments::FrequencySweep>(instruments::GetAnalyzer());
    sweep_->SetStart(1e7);
    sweep_->SetStop(3e9);
  }
  // Scripts one answer per setting (17), the value at `index` replaced.
  void AnswerPoint(double value, int index = -1, double other = 1.0) {
    // Values are formatted with two decimals, so 30.01 stays distinguishable from 30.00.
    for (int i = 0; i < 17; ++i) {
      Answer(platform::FormatText("%.2f\n", i == index ? value : other));
    }
  }
  bool Evaluate(double frequency, output::CorrectionPoint** node = nullptr) {
    env_.pieces.clear();
    // The console is cleared first, so env_.Text() shows only this point. reason_ is passed so the
    // test can see whether the point replaced it.
    return EvaluatePoint({frequency, 0, sweep_.get(), data_.get(), 1e7, node, &window_}, &reason_);
  }

  std::unique_ptr<CorrectionData> data_;
  std::unique_ptr<instruments::FrequencySweep> sweep_;
  // Preset, so a test can tell that a passing point leaves the reason untouched.
  std::string reason_ = "earlier reason";
};

TEST_F(EvaluatePointTest, APassingPointPrintsItsValuesAndKeepsTheEarlierReason) {
  AnswerPoint(1.0);
  output::CorrectionPoint head{};
  output::CorrectionPoint* node = &head;
  EXPECT_TRUE(Evaluate(1e9, &node));
  const std::string off7 =
      "+1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   "
      "+1.00 dB   \n";
  const std::string off6 = "+1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   \n";
  EXPECT_EQ(env_.Text(), "Frequency 1000.000 MHz, tolerance: OK, value: OK, gradient: OK\n\n\n" +
                             off7 + off6 + "\n\n+1.00 dB   +1.00 dB   +1.00 dB   +1.00 dB   \n\n" +
                             std::string(74, '=') + "\n\n");
  EXPECT_EQ(reason_, "earlier reason");
  EXPECT_EQ(window_.redraws, 1);
  // The first point is written into the head node itself rather than into a new node.
  EXPECT_EQ(head.first, &head) << "the first point fills the head";
  EXPECT_EQ(head.frequency, 1e9);
  EXPECT_EQ(head.values[16], 1.0);
  EXPECT_EQ(head.values[17], -99999.0) << "an unused slot holds the missing-value marker";
  EXPECT_EQ(AnalyzerCommands().front(), "diag:serv:sfun? '3.0.4.22006.21'");
}

TEST_F(EvaluatePointTest, AnAbsoluteValueOutOfRangePrintsItsErrorBlock) {
  AnswerPoint(-12.0, 3);
  EXPECT_FALSE(Evaluate(1e9));
  EXPECT_EQ(reason_, "Reason: absolute value out of range!");
  const std::string text = env_.Text();
  EXPECT_NE(text.find("tolerance: OK, value: Not OK, gradient: OK\n"), std::string::npos);
  // The block, and after the 11th setting an empty line, as an error was among the first 11.
  const std::vector<Piece> errors = [&] {
    std::vector<Piece> red;
    for (const Piece& p : env_.pieces) {
      if (p.attribute == 12) red.push_back(p);
    }
    return red;
  }();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            "\nError at correction value    4\nAbsolute value out of range: Yes (-12.00 dB)\n"
            "Gradient out of range:        No\n");
  // The empty line before the separator appears because the error lay among the first 11 settings.
  EXPECT_NE(text.find("        No\n\n" + std::string(74, '=')), std::string::npos);
}

TEST_F(EvaluatePointTest, TheLimitsThemselvesPass) {
  AnswerPoint(30.0, 0);
  EXPECT_TRUE(Evaluate(1e9));
  // The second point's other values also move to 30.0. Only the absolute-value failure of setting
  // 1 is checked here.
  AnswerPoint(30.01, 0, 30.0);
  EXPECT_FALSE(Evaluate(1.05e9));
  EXPECT_NE(env_.Text().find("Absolute value out of range: Yes (30.01 dB)"), std::string::npos);
}

// The gradient is taken against the previous point judged in the same test. With no previous
// point, the first one passes unchecked.
TEST_F(EvaluatePointTest, TheGradientIsJudgedFromTheSecondPointOfARange) {
  AnswerPoint(1.0);
  EXPECT_TRUE(Evaluate(1e9)) << "the first point has no gradient test";
  // 5e7 Hz further: 2 dB are 40 dB/GHz, on the limit; 2.01 dB beyond it.
  AnswerPoint(3.0, 5);
  EXPECT_TRUE(Evaluate(1.05e9));
  AnswerPoint(5.01, 5, 1.0);
  EXPECT_FALSE(Evaluate(1.1e9));
  EXPECT_EQ(reason_, "Reason: gradient out of range!");
  EXPECT_NE(env_.Text().find("Gradient out of range:       Yes (40.20 dB / GHz)"),
            std::string::npos);
}

TEST_F(EvaluatePointTest, AbsoluteAndGradientTogetherReportTheGradient) {
  AnswerPoint(1.0);
  Evaluate(1e9);
  // 35 dB exceeds the 30 dB absolute limit, and the 34 dB step over 5e7 Hz is 680 dB/GHz. Both
  // fail, and the reason names the gradient.
  AnswerPoint(35.0, 2);
  EXPECT_FALSE(Evaluate(1.05e9));
  EXPECT_EQ(reason_, "Reason: gradient out of range!");
  EXPECT_NE(env_.Text().find("value: Not OK, gradient: Not OK"), std::string::npos);
}

TEST_F(EvaluatePointTest, AValueBeyondTheMaskFailsOnlyTheMaskWithoutErrorBlock) {
  // Raising maxAbs lets 1000 dB pass the value check while the ±999 dB mask still fails. In this
  // case no piece is written with attribute 12.
  GetRunOptions().maxAbs = 2000;
  AnswerPoint(1000.0, 0);
  EXPECT_FALSE(Evaluate(1e9));
  EXPECT_EQ(reason_, "Reason: violation of tolerance range!");
  EXPECT_NE(env_.Text().find("tolerance: Not OK, value: OK, gradient: OK"), std::string::npos);
  for (const Piece& p : env_.pieces) EXPECT_NE(p.attribute, 12) << p.text;
}

// An answer that arrived but holds no finite number is no value either; unlike a missing one, the
// error block and the reason name it (cut to 40 characters).
TEST_F(EvaluatePointTest, AnAnswerWithoutFiniteNumberIsNoValueAndIsNamed) {
  // The 45 x's and the escape sequence are cut to 40 characters plus "...". The escape therefore
  // never reaches the console, as the loop at the end checks.
  const std::string noNumber = "\" holds no number";
  const std::string notFinite = "\" is not a finite number";
  const struct {
    std::string answer;
    std::string quoted;
    std::string what;
  } cases[] = {
      {"garbage", "garbage", noNumber},
      {std::string(45, 'x') + "\x1b[2J", std::string(40, 'x') + "...", noNumber},
      {"NaN", "NaN", notFinite},
      {"inf", "inf", notFinite},
      {"-Infinity", "-Infinity", notFinite},
      {"1e999", "1e999", notFinite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    // Fresh data each case, so the previous case's point gives no gradient to this one.
    data_ = std::make_unique<CorrectionData>(instruments::GetAnalyzer());
    for (int i = 0; i < 17; ++i) Answer(i == 3 ? c.answer + "\n" : "1.00\n");
    output::CorrectionPoint head{};
    output::CorrectionPoint* node = &head;
    EXPECT_FALSE(Evaluate(1e9, &node));
    EXPECT_EQ(reason_, "Reason: the read-back answer \"" + c.quoted + c.what + "!");
    EXPECT_EQ(head.values[3], -99999.0);
    EXPECT_EQ(head.inTolerance[3], 0u);
    const std::string text = env_.Text();
    EXPECT_NE(text.find("value: Not OK"), std::string::npos);
    EXPECT_NE(text.find("\nError at correction value    4\nNo value: the read-back answer \"" +
                        c.quoted + c.what + "\n"),
              std::string::npos)
        << text;
    // A value with no finite number must be shown by its answer text, never printed as a number.
    for (const char* shown : {"nan dB", "inf dB", "\x1b"}) {
      EXPECT_EQ(text.find(shown), std::string::npos) << shown;
    }
  }
}

// A level error at cal frequency of NaN or an infinity makes the absolute value no number: it
// fails, and the block shows what it is.
TEST_F(EvaluatePointTest, ALevelErrorAtCalFrequencyThatIsNoFiniteNumberFailsTheValue) {
  for (const double error :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(error);
    data_ = std::make_unique<CorrectionData>(instruments::GetAnalyzer());
    // Index 5 is setting 6. A non-finite level error at cal frequency makes the absolute value
    // non-finite even though every answer reads 1.0.
    data_->CalFrequencyErrors(0, 0)[5] = error;
    AnswerPoint(1.0);
    EXPECT_FALSE(Evaluate(1e9));
    EXPECT_EQ(reason_, "Reason: absolute value out of range!");
    EXPECT_NE(
        env_.Text().find("\nError at correction value    6\nAbsolute value out of range: Yes (" +
                         platform::FormatText("%.2f", error) + " dB)\n"),
        std::string::npos)
        << env_.Text();
  }
}

TEST_F(EvaluatePointTest, AValueThatNeverArrivedIsMissingNotZero) {
  // Only 16 answers, so the read of setting 17 finds the queue empty. That slot keeps the
  // missing-value marker and fails both value and tolerance.
  for (int i = 0; i < 16; ++i) Answer("1.00\n");  // the 17th read times out
  output::CorrectionPoint head{};
  output::CorrectionPoint* node = &head;
  EXPECT_FALSE(Evaluate(1e9, &node));
  EXPECT_EQ(reason_, "Reason: no answer to the read-back!");
  EXPECT_EQ(head.values[16], -99999.0);
  EXPECT_EQ(head.inTolerance[16], 0u);
  EXPECT_NE(env_.Text().find("value: Not OK"), std::string::npos);
  EXPECT_NE(env_.Text().find("\nError at correction value    17\nNo value: the analyzer did not "
                             "answer the read-back\n"),
            std::string::npos);
}

}  // namespace
}  // namespace acquisition
