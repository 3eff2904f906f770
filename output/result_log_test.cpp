/*
 * Tests of the result report and the transcript as files on disk. They check what each write
 * leaves in the file, that opening truncates, and that the two files are independent. They also
 * check how a failed write is returned, told on the console and kept by RecordFailure. /dev/full,
 * where present, plays the full disk.
 */
#include "output/result_log.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"
#include "tests/support/text_file.h"
#include "tests/support/work_folder.h"

namespace output {
namespace {

using testing_support::AsTextFile;

class ResultReportTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = (folder_ / "wqt_100005").string(); }
  // Closes both files and forgets their failures, so each test starts with neither open.
  void TearDown() override { platform::ResetProcessState(); }
  std::string FileText(const std::string& name) const {
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  testing_support::WorkFolder folder_;
  std::string base_;
};

TEST_F(ResultReportTest, WritesBeforeOpeningAndAfterClosingDoNothing) {
  // No report is open yet, so the write returns false.
  EXPECT_FALSE(WriteResultReport("START_TIME\n"));
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  EXPECT_TRUE(WriteResultReport("START_TIME\n"));
  CloseResultReport();
  EXPECT_FALSE(WriteResultReport("after closing\n"));
  EXPECT_EQ(FileText(base_ + ".rep"), AsTextFile("START_TIME\n"));
}

TEST_F(ResultReportTest, TheFileHoldsExactlyTheTextsWrittenAndIsFlushedAtOnce) {
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  // Identification texts may hold '%': nothing formats them again. No line end is added.
  EXPECT_TRUE(WriteResultReport("Analyzer:  Kalvenhoff,DXQ-3N,100%s/%d,2.40\n"));
  EXPECT_TRUE(WriteResultReport("#----|"));
  // An empty text writes zero of zero bytes and flushes, so it counts as written and adds nothing.
  EXPECT_TRUE(WriteResultReport(""));
  EXPECT_EQ(FileText(base_ + ".rep"),
            AsTextFile("Analyzer:  Kalvenhoff,DXQ-3N,100%s/%d,2.40\n#----|"));
}

TEST_F(ResultReportTest, ReportAndTranscriptAreSeparateFiles) {
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  WriteResultReport("report\n");
  WriteTranscript("transcript\n");
  // Closing the transcript leaves the report open and writable.
  CloseTranscript();
  EXPECT_TRUE(WriteResultReport("still open\n"));
  EXPECT_EQ(FileText(base_ + ".rep"), AsTextFile("report\nstill open\n"));
  EXPECT_EQ(FileText(base_ + ".log"), AsTextFile("transcript\n"));
}

TEST_F(ResultReportTest, OpeningAgainTruncatesTheReport) {
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  WriteResultReport("first run\n");
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  WriteResultReport("second run\n");
  EXPECT_EQ(FileText(base_ + ".rep"), AsTextFile("second run\n"));
}

TEST_F(ResultReportTest, AReportThatCannotBeCreatedDropsEveryWrite) {
  EXPECT_FALSE(OpenResultReport((folder_ / "missing" / "wqt_1").string(), "rep"));
  EXPECT_FALSE(WriteResultReport("dropped\n"));
}

// A full disk: the write does not reach the file, and the caller hears of it.
TEST_F(ResultReportTest, AWriteThatTheDiskRefusesGivesFalse) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The report's name points at /dev/full: opening succeeds, but the write fails with no space
  // left on device.
  std::filesystem::create_symlink("/dev/full", base_ + ".rep");
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  EXPECT_FALSE(WriteResultReport("IF_FREQ_RESP  # Alignment of IF frequency response\n"));
}

// The first lost write of each file is told on the console at once, with the file and the
// system's reason, and kept for the run's verdict until the file is opened anew. The transcript's
// own failure is told without going through the transcript.
TEST_F(ResultReportTest, ALostWriteIsToldOnceAndKeptForTheVerdict) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testing_support::RecordingEnv env;
  platform::ScopedEnv scoped(env);
  // Only the transcript points at /dev/full; the report is an ordinary file.
  std::filesystem::create_symlink("/dev/full", base_ + ".log");
  ASSERT_TRUE(OpenResultReport(base_, "rep"));
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  EXPECT_TRUE(WriteResultReport("START_TIME\n"));
  // Successful writes leave no failure to report.
  EXPECT_EQ(RecordFailure(), "");
  EXPECT_FALSE(WriteTranscript("Analyzer:  ...\n"));
  // The second failure is not told again, because the failure text is already set.
  EXPECT_FALSE(WriteTranscript("Generator: ...\n"));
  const std::string told =
      "\nWriting " + base_ +
      ".log failed: No space left on device! The record of this run is incomplete.\n";
  EXPECT_EQ(env.Text(), told) << "once";
  // 12 is the error colour's attribute.
  EXPECT_EQ(env.pieces.front().attribute, 12);
  EXPECT_EQ(RecordFailure(), base_ + ".log failed: No space left on device");
  // The report never failed, so its close succeeds.
  EXPECT_TRUE(CloseResultReport());
  CloseTranscript();
  EXPECT_EQ(RecordFailure(), base_ + ".log failed: No space left on device")
      << "kept after closing";
  // Removing the link lets the next open create an ordinary file; opening clears the kept failure.
  std::filesystem::remove(base_ + ".log");
  ASSERT_TRUE(OpenTranscript(base_, "log"));
  EXPECT_EQ(RecordFailure(), "") << "a new run starts afresh";
}

}  // namespace
}  // namespace output
