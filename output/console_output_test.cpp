/*
 * Tests of PrintMessage, SetConsoleColor, PostStatus and ShowMessageBox. They run against a
 * RecordingEnv that records each console write with the attribute in force, and against a
 * transcript file in a fresh work folder. PrintMessage returns 1 only while a transcript is open
 * and both the transcript and the recording console took the whole text. The recorded attributes
 * show the colour mapping: Normal 7, Error 12, Success 10, Warning 14.
 */
#include "output/console_output.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "output/result_log.h"
#include "output/status.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"
#include "tests/support/text_file.h"
#include "tests/support/work_folder.h"

namespace output {
namespace {

using testing_support::AsTextFile;

using Piece = testing_support::RecordingEnv::Piece;

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = (folder_ / "wqt_100005").string(); }
  // Returns process-wide state to its start, so a transcript that one test opened is not open in
  // the next.
  void TearDown() override { platform::ResetProcessState(); }
  std::string Transcript() const {
    // Binary mode, so the bytes are compared exactly as the file holds them.
    std::ifstream file(base_ + ".log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  testing_support::RecordingEnv env_;
  // Declared after env_, which it refers to, so env_ is built first; it makes env_ the console for
  // the test's lifetime.
  platform::ScopedEnv scoped_{env_};
  testing_support::WorkFolder folder_;
  std::string base_;
};

TEST_F(ConsoleOutputTest, WithoutTranscriptTheTextReachesTheConsoleAndTheResultIsZero) {
  // No transcript is open, so the result is 0 although the console took the whole text.
  EXPECT_EQ(PrintMessage("Sending password for service routines ...\n", ConsoleColor::Normal), 0);
  EXPECT_EQ(env_.pieces, (std::vector<Piece>{{7, "Sending password for service routines ...\n"}}));
}

TEST_F(ConsoleOutputTest, WithTranscriptBothGetTheTextUnchanged) {
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  // A percent sign is an ordinary character: nothing formats the text again.
  EXPECT_EQ(PrintMessage("diag:serv:sfun? '2.0.5.0' -> 1 %s 100%\n", ConsoleColor::Normal), 1);
  EXPECT_EQ(PrintMessage("\t\t\t\t\t\t\tFAILED\n", ConsoleColor::Error), 1);
  // Flushed at once: the file holds every line before the transcript is closed.
  EXPECT_EQ(Transcript(),
            AsTextFile("diag:serv:sfun? '2.0.5.0' -> 1 %s 100%\n\t\t\t\t\t\t\tFAILED\n"));
  // The console received the same bytes that the transcript holds.
  EXPECT_EQ(AsTextFile(env_.Text()), Transcript());

  CloseTranscript();
  // Closing ends the transcript's part: the result falls back to 0 and the file keeps its two
  // lines.
  EXPECT_EQ(PrintMessage("after closing\n", ConsoleColor::Normal), 0);
  EXPECT_EQ(Transcript(),
            AsTextFile("diag:serv:sfun? '2.0.5.0' -> 1 %s 100%\n\t\t\t\t\t\t\tFAILED\n"));
}

TEST_F(ConsoleOutputTest, AConsoleThatTakesLessGivesZeroEvenWithTranscript) {
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  // The recording console takes only 3 of the 7 bytes, so the result is 0 although the transcript
  // got the whole text.
  env_.consoleCapacity = 3;
  EXPECT_EQ(PrintMessage("PASSED\n", ConsoleColor::Success), 0);
  EXPECT_EQ(Transcript(), AsTextFile("PASSED\n"));
}

TEST_F(ConsoleOutputTest, OpeningCreatesTheTranscriptAnew) {
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  PrintMessage("first run\n", ConsoleColor::Normal);
  // Opening the same name again discards the first run's line.
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  PrintMessage("second run\n", ConsoleColor::Normal);
  EXPECT_EQ(Transcript(), AsTextFile("second run\n"));
}

TEST_F(ConsoleOutputTest, ATranscriptThatCannotBeCreatedLeavesTheConsoleWorking) {
  // The folder does not exist, so the file cannot be created.
  EXPECT_FALSE(OpenTranscript((folder_ / "missing" / "wqt_1").string(), "log"));
  EXPECT_EQ(PrintMessage("still shown\n", ConsoleColor::Normal), 0);
  EXPECT_EQ(env_.Text(), "still shown\n");
}

TEST_F(ConsoleOutputTest, EachTextIsShownInTheColourOfItsCall) {
  PrintMessage("Level error at cal frequency ... ", ConsoleColor::Normal);
  PrintMessage("\t\t\t\t\tFAILED\n", ConsoleColor::Error);
  PrintMessage("next line\n", ConsoleColor::Normal);
  PrintMessage("\t\t\t\t\tPASSED\n", ConsoleColor::Success);
  PrintMessage("Warning! max. f (gen)\n", ConsoleColor::Warning);
  // Each piece carries the attribute set for its own call, even when consecutive calls alternate
  // between colours.
  EXPECT_EQ(env_.pieces, (std::vector<Piece>{{7, "Level error at cal frequency ... "},
                                             {12, "\t\t\t\t\tFAILED\n"},
                                             {7, "next line\n"},
                                             {10, "\t\t\t\t\tPASSED\n"},
                                             {14, "Warning! max. f (gen)\n"}}));
}

TEST_F(ConsoleOutputTest, AnUnknownColourLeavesTheCurrentOne) {
  SetConsoleColor(ConsoleColor::Warning);
  // 4 and -1 lie outside the four colours, so Warning's attribute 14 stays in force for the next
  // write.
  SetConsoleColor(static_cast<ConsoleColor>(4));
  SetConsoleColor(static_cast<ConsoleColor>(-1));
  env_.WriteConsole("x");
  EXPECT_EQ(env_.pieces, (std::vector<Piece>{{14, "x"}}));
}

class RecordingSink : public StatusSink {
 public:
  // Records the message and the text, with "(none)" for a null text, and answers 42 so a test can
  // tell that the window's answer reached the caller.
  std::intptr_t Send(std::uint32_t message, const char* text) override {
    messages.push_back(message);
    texts.push_back(text ? text : "(none)");
    return 42;
  }
  void ShowMessageBox(std::string_view text, std::string_view title, MessageBoxIcon icon) override {
    boxes.push_back({std::string(text), std::string(title), icon});
  }
  struct Box {
    std::string text;
    std::string title;
    MessageBoxIcon icon;
    bool operator==(const Box&) const = default;
  };
  std::vector<std::uint32_t> messages;
  std::vector<std::string> texts;
  std::vector<Box> boxes;
};

TEST(PostStatus, SendsToTheWindowAndReturnsItsAnswer) {
  RecordingSink window;
  EXPECT_EQ(PostStatus(&window, "Couldn't connect to generator!", WM_SHOW_ERROR), 42);
  EXPECT_EQ(PostStatus(&window, nullptr, WM_INPUT_PATH + 2), 42);
  // WM_SHOW_ERROR is 0xB000; WM_INPUT_PATH + 2 is 0xB001 + 2 = 0xB003.
  EXPECT_EQ(window.messages, (std::vector<std::uint32_t>{0xB000, 0xB003}));
  EXPECT_EQ(window.texts, (std::vector<std::string>{"Couldn't connect to generator!", "(none)"}));
}

TEST(PostStatus, WithoutWindowNothingHappens) {
  EXPECT_EQ(PostStatus(nullptr, "text", WM_SHOW_MESSAGE), 0);
}

TEST(ShowMessageBox, AnOwnerShowsTheBoxItself) {
  testing_support::RecordingEnv env;
  platform::ScopedEnv scoped(env);
  RecordingSink window;
  ShowMessageBox(&window, "Couldn't create file wqt_1.csv!", "Attention!", MessageBoxIcon::Warning);
  EXPECT_EQ(window.boxes,
            (std::vector<RecordingSink::Box>{
                {"Couldn't create file wqt_1.csv!", "Attention!", MessageBoxIcon::Warning}}));
  EXPECT_EQ(env.Text(), "") << "nothing on the console";
}

TEST(ShowMessageBox, WithoutOwnerTheConsoleShowsTitleAndTextAndWaitsForEnter) {
  testing_support::RecordingEnv env;
  platform::ScopedEnv scoped(env);
  // The prompt reads up to and including the first newline, so only "next answer" should remain.
  env.input = "\nnext answer";
  ShowMessageBox(nullptr, "This version is only\nable to read v2!", "Couldn't open file",
                 MessageBoxIcon::Error);
  EXPECT_EQ(env.Text(), "Couldn't open file\nThis version is only\nable to read v2!\n");
  EXPECT_EQ(env.input, "next answer") << "exactly one line of input taken";

  env.input.clear();  // end of input continues instead of waiting for ever
  ShowMessageBox(nullptr, "text", "Attention!", MessageBoxIcon::Information);
  EXPECT_EQ(env.Text(),
            "Couldn't open file\nThis version is only\nable to read v2!\n"
            "Attention!\ntext\n");
}

}  // namespace
}  // namespace output
