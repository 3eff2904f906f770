// dxq-results as its users call it: command lines in, text, files and exit codes out.
#include "results/results_command.h"

#include <sstream>

#include "results/store_test_support.h"
#include "results/value_file_record.h"

namespace results {
namespace {

using testing::Backend;
using testing::ReadBytes;
using testing::SampleEnd;
using testing::SampleStart;

// One command's exit status and both streams as text, so each case can compare them directly.
struct Invocation {
  int status;
  std::string out;
  std::string err;
};

// Runs with fresh string streams and no binary-output callback, so "export" to standard output
// still writes its bytes to `out`.
Invocation Invoke(std::vector<std::string> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunResultsCommand(arguments, out, err);
  return {status, out.str(), err.str()};
}

// Each case must exit with kExitUsage, print the usage to err and write nothing to out. The cases
// cover no command, an unknown command, an unknown option before the command, missing or extra
// arguments, run ids "first" and "0", thresholds "much" and "-1", and --store without its value.
TEST(ResultsCommand, AWrongCommandLineIsAUsageError) {
  testing_support::WorkFolder folder;
  const std::string store = (folder / "results.sqlite").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--store", store},
      {"--store", store, "frobnicate"},
      {"--store", store, "--verbose", "list"},
      {"--store", store, "show"},
      {"--store", store, "show", "1", "2"},
      {"--store", store, "show", "first"},
      {"--store", store, "show", "0"},
      {"--store", store, "compare"},
      {"--store", store, "compare", "100001", "1"},
      {"--store", store, "--threshold", "much", "compare", "100001"},
      {"--store", store, "--threshold", "-1", "compare", "100001"},
      {"--store", store, "export"},
      {"--store", store, "import"},
      {"--store", store, "plot"},
      {"--store", store, "plot", "1", "a.png", "b.png"},
      {"--store"},
  };
  // The joined arguments name the failing case in the test output; the empty case shows as an
  // empty line.
  for (const auto& arguments : cases) {
    std::string line;
    for (const std::string& argument : arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const Invocation result = Invoke(arguments);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find("Usage: dxq-results"), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
}

// Help goes to out with exit 0 and names each command and the environment variable; "-h" after a
// command succeeds too.
TEST(ResultsCommand, HelpNamesEveryCommand) {
  const Invocation result = Invoke({"--help"});
  EXPECT_EQ(result.status, kExitOk);
  for (const char* command :
       {"list", "show", "compare", "export", "import", "plot", "DXQ_RESULTS"}) {
    EXPECT_NE(result.out.find(command), std::string::npos) << command;
  }
  EXPECT_EQ(Invoke({"list", "-h"}).status, kExitOk);
}

// Each case is a well-formed command whose work cannot be done, so the exit is kExitFailure and
// err holds the reason. Only one file is imported first: run 1 exists and run 99 does not, and
// analyzer 101234_003 has fewer than two complete runs to compare.
TEST(ResultsCommand, WhatCannotBeDoneFailsWithItsReason) {
  testing_support::WorkFolder folder;
  const std::string store = (folder / "results.sqlite").string();
  const std::string file = std::string(TESTDATA_DIR) + "/dxq3n_run.csv";
  ASSERT_EQ(Invoke({"--store", store, "import", file}).status, kExitOk);
  // A file that "plot" reads and finds no points in, for the "holds no points" case below.
  const std::string header = (folder / "header.csv").string();
  testing::WriteBytes(header,
                      "v2\nKalvenhoff,DXQ-3N,101234/003,2.40;B9\nKalvenhoff,GVX31KA,200117,3.10\n"
                      "10000000.00;1500000000.00;0.00\n");
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--store", (folder / "header.csv/results.sqlite").string(), "list"},
       "Couldn't create the folder"},
      {{"--store", store, "show", "99"}, "no run 99"},
      {{"--store", store, "export", "99"}, "no run 99"},
      {{"--store", store, "compare", "101234_003"}, "fewer than two complete runs"},
      {{"--store", store, "compare", "100001", "1", "1"}, "not 100001"},
      {{"--store", store, "import", (folder / "missing.csv").string()}, "Couldn't open"},
      {{"--store", store, "export", "1", (folder / "no/such/folder/out.csv").string()},
       "Couldn't write"},
      {{"--store", store, "plot", "99"}, "no run 99"},
      {{"--store", store, "plot", (folder / "missing.csv").string()}, "Couldn't open"},
      {{"--store", store, "plot", header}, "holds no points"},
      // Pictures are drawn by the chart's code, which only the companion program registers.
      {{"--store", store, "plot", file, (folder / "out.png").string()},
       "pictures are not available in this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Invocation result = Invoke(c.arguments);
    EXPECT_EQ(result.status, kExitFailure);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// What the program's binary-output call saw: how often it came, and how much was written before.
struct BinaryOutCalls {
  // Set before each call, so RecordBinaryOut can measure how much the command had written when it
  // asked.
  const std::ostringstream* out = nullptr;
  int calls = 0;
  std::size_t writtenBefore = 0;
};
// Global because the callback is a plain function pointer and cannot capture state.
BinaryOutCalls binaryOutCalls;
// A recorded size of 0 shows that binary output was requested before the first byte was written.
void RecordBinaryOut() {
  ++binaryOutCalls.calls;
  binaryOutCalls.writtenBefore = binaryOutCalls.out->str().size();
}

// A value file exported to standard output would get CR LF line ends on Windows: export asks for
// binary output before the file's first byte; no other command does, so their text keeps the
// system's line ends.
TEST(ResultsCommand, OnlyExportToStandardOutputAsksForBinaryOutput) {
  testing_support::WorkFolder folder;
  const std::string store = (folder / "results.sqlite").string();
  const std::string file = std::string(TESTDATA_DIR) + "/dxq3n_run.csv";
  ASSERT_EQ(Invoke({"--store", store, "import", file}).status, kExitOk);
  // Only "export" without a file name writes to standard output, so it alone expects one call.
  const struct {
    std::vector<std::string> arguments;
    int calls;
  } cases[] = {
      {{"export", "1"}, 1},
      {{"export", "1", (folder / "out.csv").string()}, 0},
      {{"list"}, 0},
      {{"--json", "show", "1"}, 0},
      {{"compare", "101234_003"}, 0},
      {{"import", file}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    // Every case runs against the store that holds imported run 1.
    std::vector<std::string> arguments = {"--store", store};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    // Reset for each case so calls do not add up across cases.
    binaryOutCalls = {&out, 0, 0};
    RunResultsCommand(arguments, out, err, &RecordBinaryOut);
    EXPECT_EQ(binaryOutCalls.calls, c.calls) << err.str();
    if (c.calls == 1) {
      EXPECT_EQ(binaryOutCalls.writtenBefore, 0u);
      // The exported bytes equal the imported file byte for byte, line ends included.
      EXPECT_EQ(out.str(), ReadBytes(file));
    }
  }
}

// Runs each test on every backend. SetUp opens the store directly, so a test can record runs
// through store_ and read them back through the command line at the same location.
class CommandOnStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    location_ = testing::NewStoreLocation(GetParam(), folder_);
    ASSERT_FALSE(location_.empty());
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(location_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  Invocation Command(std::vector<std::string> arguments) {
    // Prepends --store with this test's location, ahead of any options the test passes.
    arguments.insert(arguments.begin(), {"--store", location_});
    return Invoke(arguments);
  }

  testing_support::WorkFolder folder_;
  std::string location_;
  std::unique_ptr<ResultStore> store_;
};

// Run ids follow import order: 1 for the preselector file (analyzer 102310, 272 points), 2 for the
// DXQ-3N file (31 points).
TEST_P(CommandOnStoreTest, ImportsListsAndExportsValueFiles) {
  const std::string preselector = std::string(TESTDATA_DIR) + "/preselector_run.csv";
  const std::string dxq3n = std::string(TESTDATA_DIR) + "/dxq3n_run.csv";
  const Invocation imported = Command({"import", preselector, dxq3n});
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_NE(imported.out.find("run 1 (analyzer 102310, 272 points)"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("run 2 (analyzer 101234_003, 31 points)"), std::string::npos);

  // Again, under another name: the same run, not a second one.
  const std::string copy = (folder_ / "copy.csv").string();
  testing::WriteBytes(copy, ReadBytes(dxq3n));
  const Invocation again = Command({"import", copy});
  ASSERT_EQ(again.status, kExitOk) << again.err;
  // Identical content under another file name is recognized as run 2 rather than added as a new
  // run.
  EXPECT_EQ(again.out, copy + ": already in the history as run 2\n");

  // A serial argument limits the list to that analyzer's runs, so the other analyzer's serial must
  // not appear.
  const Invocation listed = Command({"list", "102310"});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;
  EXPECT_NE(listed.out.find("102310"), std::string::npos);
  EXPECT_NE(listed.out.find("imported"), std::string::npos);
  EXPECT_EQ(listed.out.find("101234_003"), std::string::npos);

  const Invocation json = Command({"--json", "list"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  // The JSON list puts run 2 before run 1: newest first.
  EXPECT_LT(json.out.find("\"id\": 2"), json.out.find("\"id\": 1")) << json.out;
  EXPECT_NE(json.out.find("\"serial\": \"101234_003\", \"model\": \"DXQ-3N\", "
                          "\"outcome\": \"imported\""),
            std::string::npos)
      << json.out;

  const std::string exportedFile = (folder_ / "exported.csv").string();
  ASSERT_EQ(Command({"export", "1", exportedFile}).status, kExitOk);
  // Export reproduces the imported bytes exactly, both into a file and, for run 2 below, on out.
  EXPECT_EQ(ReadBytes(exportedFile), ReadBytes(preselector));
  const Invocation exported = Command({"export", "2"});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  EXPECT_EQ(exported.out, ReadBytes(dxq3n));
}

// Records a failed run with one setting out of tolerance, then checks the text and JSON views. The
// failure frequency 2.5e9 appears as "2500000000 Hz" in text and as 2500000000 in JSON; the bench,
// DAC and option values come from the sample run.
TEST_P(CommandOnStoreTest, ShowsOneRun) {
  RunEnd end = SampleEnd(1765000100, 3);
  end.outcome = Outcome::Failed;
  end.failureReason = "IF alignment failed";
  end.failureFrequency = 2.5e9;
  end.ifResponsePassed = false;
  // This one setting produces "1 NOT OK" in text and "points_not_ok": 1 in JSON.
  end.points[1].settings[2].inTolerance = false;
  Result<RunId> id = store_->RecordRun(SampleStart("100001", 1765000000), end);
  ASSERT_TRUE(id) << id.error();

  const Invocation text = Command({"show", std::to_string(*id)});
  ASSERT_EQ(text.status, kExitOk) << text.err;
  for (const char* expected :
       {"failed (IF alignment failed at 2500000000 Hz)", "Serial       100001",
        "Bench        bench-7 (operator)", "TCXO DAC     2048", "IF response  FAILED",
        "Points       6, 1 NOT OK", "Run option   nogui = TRUE"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  const Invocation json = Command({"--json", "show", std::to_string(*id)});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  for (const char* expected : {"\"outcome\": \"failed\"", "\"failure_frequency\": 2500000000",
                               "\"if_response_passed\": false", "\"points_not_ok\": 1",
                               "\"run_options\": {\"startfrequency\": \"10000000\""}) {
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
  }
}

// The last two complete runs of the analyzer, whatever came after them; a step of 1.5 dB at one
// point of one path and setting is flagged there.
TEST_P(CommandOnStoreTest, ComparesTheLastTwoCompleteRuns) {
  // Adds 1.5 dB to setting 2 of point 25; the newer run of 100001 carries this step.
  RunEnd stepped = SampleEnd(1765001100);
  stepped.points[25].settings[2].value = *stepped.points[25].settings[2].value + 1.5;
  Result<RunId> older = store_->RecordRun(SampleStart("100001", 1765000000), SampleEnd(1765000100));
  // Another analyzer's run between the two, which compare must ignore.
  Result<RunId> other = store_->RecordRun(SampleStart("200002", 1765000500), SampleEnd(1765000600));
  Result<RunId> newer = store_->RecordRun(SampleStart("100001", 1765001000), stepped);
  RunEnd failed = SampleEnd(1765002100);
  failed.outcome = Outcome::Failed;
  // A failed run and an unfinished one after the newer run: neither is complete, so compare still
  // pairs newer with older.
  ASSERT_TRUE(store_->RecordRun(SampleStart("100001", 1765002000), failed));
  ASSERT_TRUE(store_->OpenRun(SampleStart("100001", 1765003000)));  // never finished
  ASSERT_TRUE(older && other && newer);

  const Invocation text = Command({"compare", "100001"});
  ASSERT_EQ(text.status, kExitOk) << text.err;
  EXPECT_NE(text.out.find("run " + std::to_string(*newer) + " ("), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("against run " + std::to_string(*older) + " ("), std::string::npos);
  EXPECT_NE(text.out.find("40 points matched"), std::string::npos) << text.out;
  // Point 25 is path 1's sixth point: 260 MHz.
  EXPECT_NE(text.out.find("Fil 50        2     20       +1.500      260.000    +0.075"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("EXCEEDS"), std::string::npos);
  // The default threshold is 1.00 dB, so the 1.5 dB step exceeds it.
  EXPECT_NE(text.out.find("1 of 12 settings differ by more than 1.00 dB"), std::string::npos);

  // With threshold 2 the same 1.5 dB step no longer exceeds it, while the largest difference is
  // still reported, at 260000000 Hz.
  const Invocation json = Command({"--json", "--threshold", "2", "compare", "100001"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  EXPECT_NE(json.out.find("\"older\": " + std::to_string(*older)), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"exceeds\": false"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"largest_db\": 1.5, \"largest_at_hz\": 260000000"), std::string::npos)
      << json.out;

  // Two runs given: the second against the first.
  const Invocation given =
      Command({"compare", "100001", std::to_string(*newer), std::to_string(*older)});
  ASSERT_EQ(given.status, kExitOk) << given.err;
  // Given newer then older, older is measured against newer, so the step shows with the opposite
  // sign.
  EXPECT_NE(given.out.find("-1.500"), std::string::npos) << given.out;
}

// Each TEST_P runs once per backend from testing::Backends, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, CommandOnStoreTest, testing::Backends(), testing::BackendName);

}  // namespace
}  // namespace results
