// Whole acquisitions against the simulated bench, recorded in the run history on both back ends:
// what the store keeps is what the run wrote, and a store that fails leaves the run as it is.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "acquisition/run_record.h"
#include "platform/number_text.h"
#include "results/postgres_test_server.h"
#include "results/run_recorder.h"
#include "results/store_test_support.h"
#include "results/value_file_record.h"
#include "tests/support/acquisition_fixture.h"

namespace {

using acquisition::GetRunOptions;
using instruments::GetAnalyzer;
using results::Outcome;
using results::RunRecord;
using results::testing::Backend;
using testing_support::AcquisitionTest;
using testing_support::RecordingWindow;

// The warning line of a run whose history could not be written, as far as its fixed words go.
constexpr const char* kNotInHistory = "Warning: this run is not in the run history: ";

// The tables of a run's calibrationTables, each from its blank lines to its closing rule.
std::vector<std::string> CalibrationTables(const std::string& text) {
  std::vector<std::string> tables;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = std::string::npos;
    for (const char* title : {"\n\nLEVEL_CORRECTION_AT_CAL_FREQ", "\n\nCAL_GEN_LEVEL_CORRECTION"}) {
      next = std::min(next, text.find(title, start + 1));
    }
    tables.push_back(text.substr(start, next - start));
    start = next;
  }
  return tables;
}

class RunHistoryTest : public AcquisitionTest {
 protected:
  void TearDown() override {
    acquisition::RegisterRunRecorder(nullptr);
    recorder_.reset();
    AcquisitionTest::TearDown();
  }
  // Records the runs from now on in the store at `location`.
  void RecordIn(const std::string& location, results::StoreTimeouts timeouts = {},
                std::chrono::milliseconds endWait = std::chrono::milliseconds(3000)) {
    acquisition::RegisterRunRecorder(nullptr);
    recorder_ = std::make_unique<results::StoreRecorder>([location] { return location; }, timeouts,
                                                         endWait);
    acquisition::RegisterRunRecorder(recorder_.get());
  }
  // The run that the recorder recorded last, read back from the store at `location`.
  RunRecord Recorded(const std::string& location) {
    EXPECT_TRUE(recorder_->WaitUntilIdle(std::chrono::seconds(20)));
    const std::optional<results::RunId> id = recorder_->LastRunId();
    if (!id) {
      ADD_FAILURE() << "no run was opened";
      return {};
    }
    auto store = results::OpenResultStore(location);
    if (!store) {
      ADD_FAILURE() << store.error();
      return {};
    }
    auto run = (*store)->GetRun(*id);
    if (!run) {
      ADD_FAILURE() << run.error();
      return {};
    }
    return *run;
  }
  // Removes the files of earlier runs, whose keeping the next run's console would tell.
  void ForgetEarlierRuns() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename().string().starts_with("wqt_")) std::filesystem::remove(entry);
    }
  }
  // A short run of the scenario and what it leaves: its console, verdict and files.
  struct Leftovers {
    std::string console, verdict, report, transcript, values;
  };
  // A new process against a fresh bench, the files of earlier runs out of the way; the run over
  // the short span is the caller's to start.
  void PrepareRun(const sim::Scenario& scenario) {
    ForgetEarlierRuns();
    NewProcess();
    env_.pieces.clear();
    StartBench(scenario);
    ShortSpan();
  }
  Leftovers RunAndKeep(const sim::Scenario& scenario) {
    PrepareRun(scenario);
    Run();
    Leftovers left{Console(), VerdictLines(), File("rep"), File("log"), File("csv")};
    bus::lan::LanCloseAll();
    bench_->Stop();
    return left;
  }

  std::unique_ptr<results::StoreRecorder> recorder_;
  testing_support::WorkFolder scratch_;
};

class RunHistoryOnBothStores : public RunHistoryTest,
                               public testing::WithParamInterface<Backend> {};

TEST_P(RunHistoryOnBothStores, AWholeRunIsRecordedAsItsFilesTellIt) {
  const std::string location = results::testing::NewStoreLocation(GetParam(), scratch_);
  RecordIn(location);
  StartBench(Preset("dxq-3n"));
  Run();
  ASSERT_NE(VerdictLines().find("Verdict: COMPLETE"), std::string::npos) << VerdictLines();
  const RunRecord run = Recorded(location);

  EXPECT_EQ(run.start.serialNumber, GetAnalyzer().GetSerialNumber());
  EXPECT_EQ(run.start.model, GetAnalyzer().GetModel());
  EXPECT_EQ(run.start.firmwareVersion, GetAnalyzer().GetFirmwareVersion());
  EXPECT_EQ(run.start.frontendSerial, GetAnalyzer().GetFrontendSerial());
  EXPECT_EQ(run.start.analyzerIdentification + ";" + run.start.analyzerOptions + "\n" +
                run.start.generatorIdentification + "\n",
            File("csv").substr(3, run.start.analyzerIdentification.size() +
                                      run.start.analyzerOptions.size() +
                                      run.start.generatorIdentification.size() + 3));
  EXPECT_FALSE(run.start.hostName.empty());
  EXPECT_FALSE(run.start.userName.empty());
  EXPECT_LE(run.start.startTime, run.end.stopTime);
  EXPECT_NE(std::find(run.start.options.begin(), run.start.options.end(),
                      std::pair<std::string, std::string>("readBack", "1")),
            run.start.options.end());

  EXPECT_EQ(run.end.outcome, Outcome::Complete);
  EXPECT_EQ(run.end.failureReason, "");
  EXPECT_EQ(run.end.tcxoDacValue, scenario_.analyzer.dacValue);
  EXPECT_EQ(run.end.ifResponsePassed, true);
  ASSERT_TRUE(run.end.tgPathAttenuation.has_value());
  EXPECT_NE(Console().find(platform::FormatText(
                "Level error of the internal connection between TG and RF input: %+2.2f dB\n",
                *run.end.tgPathAttenuation)),
            std::string::npos);
  // The report's calibration tables, each as the report has it: twice at the cal frequency
  // (before and after the IF alignment), once of the cal signal.
  const std::vector<std::string> tables = CalibrationTables(run.end.calibrationTables);
  ASSERT_EQ(tables.size(), 3u) << run.end.calibrationTables;
  for (const std::string& table : tables) {
    EXPECT_NE(File("rep").find(table), std::string::npos) << table;
  }

  ASSERT_EQ(run.end.points.size(), Points().size());
  EXPECT_EQ(results::ValueFileText(run), File("csv")) << "the store gives back the value file";
  for (const results::PointResult& point : run.end.points) {
    for (const results::SettingResult& setting : point.settings) {
      EXPECT_TRUE(setting.valueOk && setting.gradientOk && setting.inTolerance) << point.frequency;
    }
  }
  EXPECT_EQ(Console().find("run history"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stores, RunHistoryOnBothStores,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         results::testing::BackendName);

TEST_F(RunHistoryTest, EachEndIsRecordedWithItsReasonAndItsPointsVerdicts) {
  const std::string location = (scratch_ / "results.sqlite").string();
  // A value beyond the absolute limits at 1050 MHz.
  sim::Scenario faulty = Preset("dxq-3n");
  faulty.analyzer.valueFaults.push_back({1.05e9, 0, sim::ValueFaultKind::kAbsolute, {}});
  sim::Scenario ifFails = Preset("dxq-3n");
  ifFails.analyzer.serviceFunctionAnswers["0.7.1"] = "0";
  const struct {
    const char* name;
    sim::Scenario scenario;
    bool autoStop;
    int abortAtRedraw;  // 0: none
    Outcome outcome;
    std::optional<double> failureFrequency;
    std::size_t points;
    bool badValue;  // at 1050 MHz
    bool ifResponsePassed;
  } cases[] = {
      {"automatic stop at a bad value", faulty, true, 0, Outcome::Failed, 1.05e9, 2, true, true},
      {"bad value without automatic stop", faulty, false, 0, Outcome::Complete, std::nullopt, 3,
       true, true},
      {"aborted", Preset("preselector"), true, 2, Outcome::Aborted, std::nullopt, 2, false, true},
      {"IF alignment fails", ifFails, true, 0, Outcome::Failed, std::nullopt, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    RecordIn(location);
    StartBench(c.scenario);
    ShortSpan();
    if (!c.autoStop) {
      GetRunOptions().autoStop = 0;
      GetRunOptions().noAutoStop = 1;
    }
    RecordingWindow window;
    window.onRedraw = [&c](int redraw) {
      if (redraw == c.abortAtRedraw) acquisition::AbortAcquisition();
    };
    Run(&window);
    const RunRecord run = Recorded(location);
    EXPECT_EQ(run.end.outcome, c.outcome);
    EXPECT_EQ(run.end.failureFrequency, c.failureFrequency);
    EXPECT_EQ(run.end.points.size(), c.points);
    if (c.outcome == Outcome::Failed) {
      EXPECT_NE(VerdictLines().find("Verdict: FAILED (" + run.end.failureReason + "): "),
                std::string::npos)
          << "the history gives the verdict's reason: " << run.end.failureReason << "\n"
          << VerdictLines();
    } else {
      EXPECT_EQ(run.end.failureReason, "");
    }
    EXPECT_EQ(run.end.ifResponsePassed, c.ifResponsePassed);
    // The bad value is the only setting judged beyond the absolute limits.
    int badValues = 0;
    for (const results::PointResult& point : run.end.points) {
      for (const results::SettingResult& setting : point.settings) {
        if (!setting.valueOk) {
          ++badValues;
          EXPECT_EQ(point.frequency, 1.05e9);
        }
      }
    }
    EXPECT_EQ(badValues > 0, c.badValue);
    if (run.end.valueFileHeader.empty()) {
      EXPECT_EQ(File("csv"), "") << "a run without a value file keeps none";
    } else {
      EXPECT_EQ(results::ValueFileText(run), File("csv"));
    }
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// Where the history cannot be written, the run's console, verdict and files are those of a run
// without a history, but for one warning line at the end of the console and the transcript.
TEST_F(RunHistoryTest, AStoreThatFailsCostsTheRunOneWarningLineAndNothingElse) {
  const Leftovers plain = RunAndKeep(Preset("dxq-3n"));

  results::testing::WriteBytes(scratch_ / "a-file", "not a folder\n");
  const struct {
    const char* name;
    std::string location;
  } cases[] = {
      {"SQLite file below a file", (scratch_ / "a-file" / "results.sqlite").string()},
      {"no PostgreSQL server", "postgresql://dxq@127.0.0.1:1/results"},
      {"no such PostgreSQL database", ""},  // filled below
  };
  std::string error;
  const std::string shared = results::testing::SharedPostgresUri(&error);
  ASSERT_FALSE(shared.empty()) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string location =
        c.location.empty() ? shared.substr(0, shared.rfind('/')) + "/no_such_database" : c.location;
    RecordIn(location, {std::chrono::seconds(2), std::chrono::milliseconds(2000)});
    const Leftovers left = RunAndKeep(Preset("dxq-3n"));
    EXPECT_EQ(left.verdict, plain.verdict);
    EXPECT_EQ(left.report, plain.report);
    EXPECT_EQ(left.values, plain.values);
    // One line more, at the end of the transcript and of the console before the verdict.
    ASSERT_TRUE(left.transcript.starts_with(plain.transcript)) << left.transcript;
    const std::string warning = left.transcript.substr(plain.transcript.size());
    EXPECT_TRUE(warning.starts_with(kNotInHistory)) << warning;
    EXPECT_EQ(testing_support::Count(warning, "\n"), 1) << warning;
    EXPECT_TRUE(warning.ends_with("\n"));
    EXPECT_EQ(left.console, plain.console + warning);
  }
}

// DXQ_RESULTS=off: the run is recorded nowhere and says nothing about it.
TEST_F(RunHistoryTest, RecordingTurnedOffLeavesNoStoreAndNoWord) {
  const Leftovers plain = RunAndKeep(Preset("dxq-3n"));
  RecordIn(results::kRecordingOff);
  const Leftovers left = RunAndKeep(Preset("dxq-3n"));
  EXPECT_EQ(left.console, plain.console);
  EXPECT_EQ(left.transcript, plain.transcript);
  EXPECT_FALSE(recorder_->LastRunId().has_value());
  EXPECT_FALSE(std::filesystem::exists(folder_ / results::kRecordingOff));
}

// A PostgreSQL server that goes away during the run: the run ends as it would, with the warning.
TEST_F(RunHistoryTest, AServerStoppedMidRunLeavesTheRunItsFiles) {
  const Leftovers plain = RunAndKeep(Preset("dxq-3n"));
  results::testing::PostgresTestServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  RecordIn(server.uri(), {std::chrono::seconds(2), std::chrono::milliseconds(2000)});
  PrepareRun(Preset("dxq-3n"));
  RecordingWindow window;
  window.onRedraw = [&](int redraw) {
    if (redraw != 2) return;
    ASSERT_TRUE(recorder_->WaitUntilIdle(std::chrono::seconds(10)));
    ASSERT_TRUE(recorder_->LastRunId().has_value()) << "the run was opened before the stop";
    server.Stop();
  };
  Run(&window);
  EXPECT_EQ(VerdictLines(), plain.verdict);
  EXPECT_EQ(File("rep"), plain.report);
  EXPECT_EQ(File("csv"), plain.values);
  const std::string console = Console();
  ASSERT_TRUE(console.starts_with(plain.console));
  EXPECT_TRUE(console.substr(plain.console.size()).starts_with(kNotInHistory))
      << console.substr(plain.console.size());
  EXPECT_FALSE(bench_->analyzer().Eeproms().empty()) << "the run saved its data all the same";
}

// A server that stops answering holds the run's end for the recorder's bound only; the record is
// written behind it once the server answers again.
TEST_F(RunHistoryTest, AServerThatHangsHoldsTheEndOfTheRunForItsBoundOnly) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point begin = Clock::now();
  const Leftovers plain = RunAndKeep(Preset("dxq-3n"));
  const Clock::duration plainRun = Clock::now() - begin;

  results::testing::PostgresTestServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  RecordIn(server.uri(), {std::chrono::seconds(2), std::chrono::milliseconds(60000)},
           std::chrono::milliseconds(200));
  PrepareRun(Preset("dxq-3n"));
  RecordingWindow window;
  window.onRedraw = [&](int redraw) {
    if (redraw != 2) return;
    ASSERT_TRUE(recorder_->WaitUntilIdle(std::chrono::seconds(10)));
    for (pid_t process : server.Processes()) kill(process, SIGSTOP);
  };
  begin = Clock::now();
  Run(&window);
  const Clock::duration run = Clock::now() - begin;
  for (pid_t process : server.Processes()) kill(process, SIGCONT);

  EXPECT_LT(run, plainRun + std::chrono::seconds(3)) << "the run waited for its record";
  EXPECT_EQ(VerdictLines(), plain.verdict);
  EXPECT_NE(Console().find("Warning: the run history is still being written"), std::string::npos);
  const RunRecord recorded = Recorded(server.uri());
  EXPECT_EQ(recorded.end.outcome, Outcome::Complete);
  EXPECT_EQ(results::ValueFileText(recorded), plain.values);
}

}  // namespace
