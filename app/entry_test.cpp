/*
 * Tests ProcessEntry end to end in both modes on a build with no registered window. It also covers
 * the worker-thread body, the freeing of the correction-point list, the SIGPIPE setting and an
 * exception thrown during a run. Console output goes into a RecordingEnv, whose pieces, key reads
 * and input the tests control and inspect. No GPIB library is installed, so a console acquisition
 * stops at its connection step, and that text proves the acquisition was reached. Process state is
 * reset around every test and, in the table test, around every case.
 */
#include "app/entry.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "acquisition/acquisition_state.h"
#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "bus/bus.h"
#include "bus/lan.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"
#include "tests/support/recording_env.h"
#include "tests/support/text_file.h"
#include "tests/support/work_folder.h"

namespace app {
namespace {

// The three banner lines ProcessEntry prints before parsing the line.
const std::string kBanner =
    "===============================\n"
    "DXQ Correction data acquisition\n"
    "===============================\n\n\n";
// The newline ProcessEntry prints before pausing, followed by the pause's prompt.
const std::string kPause = "\nPress any key to continue . . . \n";
// The acquisition's first step: neither instrument answers at its default GPIB address, as no GPIB
// library is installed for the tests.
const std::string kAcquisitionReached =
    "Couldn't connect to analyzer!\nCouldn't connect to generator!\n\n\n";
// The one line graphical mode prints when no window is registered, after which the process ends
// with code 0.
const std::string kNoWindow =
    "The main window is not available in this build; start with -nogui for a console "
    "acquisition.\n";

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
};

// `guiMode` is the mode expected after the run, and `afterBanner` is everything the console shows
// after the banner.
struct RunCase {
  const char* commandLine;
  std::uint32_t guiMode;
  std::string afterBanner;  // the console text that follows the banner
  int keysRead;             // 1 when the console paused
};

// -nogui and -wait are cut out before the parse, so they work in any order. A rejected line pauses
// in both modes. -wait pauses only together with -nogui. The graphical cases load settings with no
// store registered, so nothing changes.
TEST_F(EntryTest, RunsEachModeAndPausesWhereItMust) {
  const std::string unknown =
      "Unknown parameter: -maxabs\n\nUse parameter -help to get help!\n\n\n";
  const RunCase cases[] = {
      {"-nogui -minabs=-5 -maxabs=25", 0, kAcquisitionReached, 0},
      {"-minabs=-5 -nogui", 0, kAcquisitionReached, 0},
      {"-nogui -wait", 0, kAcquisitionReached + kPause, 1},
      {"-wait -nogui", 0, kAcquisitionReached + kPause, 1},
      {"-nogui -maxabs", 0, unknown + kPause, 1},
      {"-maxabs", 1, unknown + kPause, 1},
      {"", 1, kNoWindow, 0},
      {"-wait", 1, kNoWindow, 0},  // no effect in graphical mode
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.commandLine);
    platform::ResetProcessState();
    env_.pieces.clear();
    env_.keysRead = 0;
    // One key of input lets the pause return; keysRead counts the keys it took.
    env_.input = "k";
    // Console mode always exits with 0, and graphical mode here returns the 0 that the missing
    // window gives.
    EXPECT_EQ(ProcessEntry(c.commandLine), 0);
    EXPECT_EQ(acquisition::GetRunOptions().guiMode, c.guiMode);
    EXPECT_EQ(env_.Text(), kBanner + c.afterBanner);
    EXPECT_EQ(env_.keysRead, c.keysRead);
    EXPECT_EQ(GetStartupState().correctionPointList, nullptr) << "the list is freed at the end";
  }
}

// The parsed options are applied before the acquisition, so they hold although the connection then
// fails.
TEST_F(EntryTest, AConsoleRunAppliesItsOptionsBeforeTheAcquisition) {
  EXPECT_EQ(ProcessEntry("-nogui -minabs=-5 -maxabs=25 -analyzerip=10.1.2.3 -noreadback"), 0);
  EXPECT_EQ(acquisition::GetRunOptions().minAbs, -5.0);
  EXPECT_EQ(acquisition::GetRunOptions().maxAbs, 25.0);
  EXPECT_EQ(acquisition::GetRunOptions().readBack, 0u);
  EXPECT_EQ(instruments::GetAnalyzer().GetAddress(), "device://lan/10.1.2.3");
}

// -help rejects the line, so the help follows the banner, the acquisition never starts, and the
// run pauses.
TEST_F(EntryTest, HelpRunsNothingAndPauses) {
  env_.input = "";  // end of input continues
  EXPECT_EQ(ProcessEntry("-nogui -help"), 0);
  const std::string text = env_.Text();
  EXPECT_EQ(text.rfind(kBanner + "Command syntax:", 0), 0u);
  EXPECT_TRUE(text.ends_with("Start in expert mode\n\n" + kPause));
  EXPECT_EQ(text.find(kAcquisitionReached), std::string::npos);
  EXPECT_EQ(env_.keysRead, 1);
}

// The banner is expected as one piece in attribute 7 and the error prefix in 12. A later plain
// write shows 7, so the run does not leave the console in the error colour.
TEST_F(EntryTest, TheBannerIsNormalTextAndTheConsoleEndsInTheNormalColour) {
  ProcessEntry("-nogui -maxabs");
  ASSERT_GE(env_.pieces.size(), 3u);
  EXPECT_EQ(env_.pieces[0], (testing_support::RecordingEnv::Piece{7, kBanner}));
  EXPECT_EQ(env_.pieces[1].attribute, 12);
  env_.WriteConsole("shell prompt");
  EXPECT_EQ(env_.pieces.back().attribute, 7);
}

// Keeps every title set and the text of every WM_SHOW_ERROR message. Other messages and message
// boxes are ignored, and Send always returns 0.
class RecordingWindow : public RunWindow {
 public:
  void SetTitle(const std::string& text) override { titles.push_back(text); }
  std::intptr_t Send(std::uint32_t message, const char* text) override {
    if (message == output::WM_SHOW_ERROR) errors.push_back(text);
    return 0;
  }
  std::vector<std::string> errors;
  void ShowMessageBox(std::string_view, std::string_view, output::MessageBoxIcon) override {}
  std::vector<std::string> titles;
};

// The worker frees the previous head and gives the acquisition a new empty one, because read-back
// is on by default. It sets the busy title before the run and the plain title after it. It clears
// workerThread, which is set to 7 here to show that. The failed connection reaches the window as
// one error.
TEST_F(EntryTest, TheWorkerThreadGivesTheAcquisitionAFreshListAndClearsItsSlots) {
  RecordingWindow window;
  StartupState& state = GetStartupState();
  state.mainWindow = &window;
  state.workerThread = 7;
  state.correctionPointList = new output::CorrectionPoint{};  // the previous run's data

  EXPECT_EQ(RunAcquisitionThread(), 0);
  EXPECT_EQ(window.titles,
            (std::vector<std::string>{"DXQ-Varudavozuvezerizazeve - acquiring correction data...",
                                      "DXQ-Varudavozuvezerizazeve"}));
  ASSERT_NE(state.correctionPointList, nullptr);
  EXPECT_EQ(state.correctionPointList->first, nullptr) << "a fresh head";
  EXPECT_EQ(state.workerThread, 0u);
  EXPECT_EQ(env_.Text(), kAcquisitionReached);
  EXPECT_EQ(window.errors,
            (std::vector<std::string>{"Couldn't connect to analyzer and generator!"}));
}

// With read-back off, the old list is freed and the acquisition gets null, so the slot ends empty.
TEST_F(EntryTest, WithoutReadBackTheWorkerLeavesNothingForTheCharts) {
  RecordingWindow window;
  GetStartupState().mainWindow = &window;
  GetStartupState().correctionPointList = new output::CorrectionPoint{};
  acquisition::GetRunOptions().readBack = 0;
  RunAcquisitionThread();
  EXPECT_EQ(GetStartupState().correctionPointList, nullptr);
}

// Builds a list the way the acquisition does: the head is the first data node.
output::CorrectionPoint* BuildList(int points) {
  // FreeCorrectionPoints starts at head->first, moves along `next` and deletes each node's `prev`,
  // so this shape frees every node once. A head whose `first` is null is deleted alone.
  auto* head = new output::CorrectionPoint{};
  head->first = head;
  output::CorrectionPoint* last = head;
  for (int i = 1; i < points; ++i) {
    auto* node = new output::CorrectionPoint{};
    node->first = head;
    node->prev = last;
    last->next = node;
    last = node;
  }
  return head;
}

// One node skips the walking loop, two run it once, and five run it several times.
TEST_F(EntryTest, FreeCorrectionPointsReleasesEveryNodeOnce) {
  // Leaks and double frees show under the sanitizer build.
  for (int points : {1, 2, 5}) {
    GetStartupState().correctionPointList = BuildList(points);
    FreeCorrectionPoints();
    EXPECT_EQ(GetStartupState().correctionPointList, nullptr);
  }
  GetStartupState().correctionPointList = new output::CorrectionPoint{};  // never received a point
  FreeCorrectionPoints();
  EXPECT_EQ(GetStartupState().correctionPointList, nullptr);
  FreeCorrectionPoints();  // nothing left: safe
}

// POSIX only: Windows has no SIGPIPE (platform/process_win_test.cpp shows that a write into a pipe
// without reader fails there and the process goes on).
#if !defined(_WIN32)
TEST_F(EntryTest, StartUpInEitherModeIgnoresABrokenConsolePipe) {
  // Covers a console help run and a graphical run. SIGPIPE goes back to its default before each,
  // so the check sees only what ProcessEntry set.
  for (const char* commandLine : {"-nogui -help", ""}) {
    SCOPED_TRACE(commandLine);
    platform::ResetProcessState();
    signal(SIGPIPE, SIG_DFL);
    ProcessEntry(commandLine);
    // With a null new action, sigaction only reads the current handler.
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
  }
}
#endif

// Sleeps throw while armed; everything else is the recording Env's.
class ThrowingSleepEnv : public platform::EnvWrapper {
 public:
  explicit ThrowingSleepEnv(platform::Env& target) : EnvWrapper(target) {}
  // The first sleep of the run throws, which puts an exception inside the acquisition while the
  // instruments are connected.
  void Sleep(std::uint32_t milliseconds) override {
    if (armed) throw std::runtime_error("injected");
    EnvWrapper::Sleep(milliseconds);
  }
  std::atomic<bool> armed{true};
};

// Reads the whole file byte for byte, in binary mode so the line endings are compared as written.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A console run against the simulated bench whose sequence throws early on (its first sleep): the
// exception is told in the error colour and the process goes on to its normal end.
TEST_F(EntryTest, AnExceptionOfAConsoleRunIsToldAndTheProcessEndsNormally) {
  const testing_support::WorkFolder folder(testing_support::WorkFolder::Enter::kYes);
  platform::ResetProcessState();
  sim::SimulatedBench bench(*sim::PresetScenario("dxq-3n"), {});
  std::string error;
  ASSERT_TRUE(bench.Start(&error)) << error;

  ThrowingSleepEnv throwing(env_);
  // The throwing env is installed only for ProcessEntry; the recording env is back for the
  // teardown that follows.
  platform::SetEnv(&throwing);
  const int exitCode =
      ProcessEntry("-nogui -analyzerip=127.0.0.1:" + std::to_string(bench.analyzerPort()) +
                   " -generatorip=127.0.0.1:" + std::to_string(bench.generatorPort()) +
                   " -startfrequency=1e9 -stopfrequency=1.1e9");
  platform::SetEnv(&env_);
  // Read before the bench stops; it decides below whether the result file must exist.
  const bool serviceLevel = bench.analyzer().InServiceLevel();
  bus::lan::LanCloseAll();
  bench.Stop();

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(env_.keysRead, 0) << "no pause";
  bool told = false;
  // The error line may sit among other output, so every piece is searched and each match must be
  // in attribute 12.
  for (const auto& piece : env_.pieces) {
    if (piece.text.find("Internal error: injected\n") != std::string::npos) {
      told = true;
      EXPECT_EQ(piece.attribute, 12) << "in the error colour";
    }
  }
  EXPECT_TRUE(told) << env_.Text();
  EXPECT_EQ(env_.Text().find("Finishing correction data acquisition"), std::string::npos);
  EXPECT_EQ(GetStartupState().correctionPointList, nullptr) << "the list is freed at the end";
  // The result files are named after the analyzer's serial number. ReportInternalError prints
  // before it closes the transcript, so the error is in the .log file too.
  const std::string base =
      acquisition::ResultFileBase(instruments::GetAnalyzer().GetSerialNumber());
  EXPECT_NE(ReadFile(folder / (base + ".log"))
                .find(testing_support::AsTextFile("Internal error: injected\n")),
            std::string::npos)
      << "the transcript has it too";
  if (!serviceLevel) {
    // The acquisition catches it itself: the run ended with its finishing step.
    EXPECT_TRUE(std::filesystem::exists(folder / (base + ".csv")));
  }
}

}  // namespace
}  // namespace app
