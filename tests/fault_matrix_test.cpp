// Instrument faults at every moment of a run, end to end through the real protocol against the
// simulated bench: whatever an instrument does, the run ends in bounded time on the test's clock,
// tells which instrument failed, saves nothing it cannot vouch for, leaves the service level where
// the analyzer still answers, and closes its files with exactly the points it measured.
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/run_record.h"
#include "instruments/device_control.h"
#include "platform/file_system.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/small_file_system.h"
#include "vxi11/fault.h"
#include "vxi11/scripted_instrument.h"
#include "vxi11/server.h"

namespace {

using Kind = vxi11::Vxi11Fault::Kind;
using testing_support::AcquisitionTest;
using testing_support::Count;
using testing_support::GetAnalyzer;
using testing_support::RecordingWindow;

// From the moment an instrument stops working to the end of the run: twice the analyzer's
// time-out and ten seconds.
constexpr std::int64_t kBoundMs = 2 * 30000 + 10000;

enum class Instrument { kAnalyzer, kGenerator };

// How a run with the fault ends.
enum class Outcome {
  kCompletes,   // the fault is cured or harmless: the finish banner, the EEPROMs written
  kGone,        // the instrument stopped answering: the FAILED block names it
  kStepFailed,  // the instrument answers, wrongly: a step fails with its own text
  kNotReached,  // the connection check finds no instrument: nothing opened, nothing sent
};

struct Moment {
  const char* name;
  int afterMessages;  // or
  const char* at;
};

// The moments of a run of the short span (1.0 to 1.1 GHz, three points).
constexpr Moment kOpening{"opening", 0, ""};
constexpr Moment kBeforeSweep{"service functions before the sweep", -1,
                              "diag:serv:sfun? '2.0.5.0'"};
constexpr Moment kMidSweep{"mid-sweep", -1, "'2.0.5.2.1050'"};
constexpr Moment kReadBack{"read-back", -1, "'3.0.4."};
constexpr Moment kFinishing{"finishing", -1, "'2.0.5.5'"};
// The generator's moments: its reset at the start, a frequency of the sweep.
constexpr Moment kGeneratorOpening{"opening", 0, ""};
constexpr Moment kGeneratorMidSweep{"mid-sweep", -1, "1050000000"};

struct Row {
  Instrument instrument;
  Kind kind;
  Moment moment;
  Outcome outcome;
  int delayMs = 0;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << (row.instrument == Instrument::kAnalyzer ? "analyzer " : "generator ")
             << vxi11::FaultKindName(row.kind) << " at " << row.moment.name;
}

// A late answer comes a second after the time-out of its moment: 10 s until the acquisition
// starts (and always on the generator), 30 s on the analyzer after that.
constexpr int kLateBefore = 11000;
constexpr int kLateAfter = 31000;

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Moment& moment : {kOpening, kBeforeSweep, kMidSweep, kReadBack, kFinishing}) {
    const bool opening = &moment == &kOpening || std::string_view(moment.name) == kOpening.name;
    // At the very first call the link itself fails, and the connection check finds that.
    for (Kind kind : {Kind::kClose, Kind::kSilent, Kind::kExit, Kind::kFloodRecords}) {
      rows.push_back(
          {Instrument::kAnalyzer, kind, moment, opening ? Outcome::kNotReached : Outcome::kGone});
    }
    rows.push_back({Instrument::kAnalyzer, Kind::kTimeout, moment, Outcome::kGone});
    // Answers that never end: every query runs into its time-out.
    rows.push_back({Instrument::kAnalyzer, Kind::kNoEnd, moment, Outcome::kGone});
    // Nonsense answers: the steps judge them.
    rows.push_back({Instrument::kAnalyzer, Kind::kGarbage, moment, Outcome::kStepFailed});
    // One answer past the time-out: the link survives it, and the command goes once more.
    rows.push_back({Instrument::kAnalyzer, Kind::kLate, moment, Outcome::kCompletes,
                    opening ? kLateBefore : kLateAfter});
    rows.push_back({Instrument::kAnalyzer, Kind::kFloodSrq, moment, Outcome::kCompletes});
  }
  for (const Moment& moment : {kGeneratorOpening, kGeneratorMidSweep}) {
    const bool opening = std::string_view(moment.name) == kGeneratorOpening.name;
    for (Kind kind : {Kind::kClose, Kind::kSilent, Kind::kExit}) {
      rows.push_back(
          {Instrument::kGenerator, kind, moment, opening ? Outcome::kNotReached : Outcome::kGone});
    }
    rows.push_back({Instrument::kGenerator, Kind::kTimeout, moment, Outcome::kGone});
    rows.push_back({Instrument::kGenerator, Kind::kLate, moment, Outcome::kCompletes, kLateBefore});
  }
  return rows;
}

class FaultMatrixTest : public AcquisitionTest, public testing::WithParamInterface<Row> {};

TEST_P(FaultMatrixTest, TheRunEndsInBoundedTimeAndSaysWhy) {
  const Row& row = GetParam();
  const bool analyzer = row.instrument == Instrument::kAnalyzer;
  sim::Scenario scenario = Preset("dxq-3n");
  vxi11::Vxi11Fault& fault = analyzer ? scenario.analyzer.fault : scenario.generator.fault;
  fault = {row.kind, row.moment.afterMessages, row.moment.at, row.delayMs};
  StartBench(scenario);
  vxi11::Vxi11Server& server = analyzer ? bench_->analyzerServer() : bench_->generatorServer();
  std::atomic<std::int64_t> faultBegan{-1};
  server.SetFaultBegunHandler([&](const vxi11::Vxi11Fault&) { faultBegan = env_.ElapsedMs(); });
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  const std::int64_t ended = env_.ElapsedMs();

  ASSERT_TRUE(server.faultBegun()) << "the fault's moment never came\n" << Console();
  EXPECT_LE(ended - faultBegan, kBoundMs) << "from the fault to the end of the run";
  RecordProperty("faultToEndMs", std::to_string(ended - faultBegan));
  EXPECT_FALSE(output::WriteResultReport("x")) << "the report is closed";

  const std::string console = Console();
  const bool finished = console.find("Finishing correction data acquisition") != std::string::npos;
  const bool saved = !Eeprom().empty();
  const char* name = analyzer ? "analyzer" : "generator";
  switch (row.outcome) {
    case Outcome::kCompletes:
      EXPECT_TRUE(finished) << console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
      EXPECT_TRUE(saved);
      break;
    case Outcome::kGone: {
      EXPECT_FALSE(finished);
      EXPECT_FALSE(saved) << "nothing saved";
      EXPECT_NE(console.find(std::string("The ") + name + " stopped answering ("),
                std::string::npos);
      const std::string reason = std::string("Reason: the ") + name + " stopped answering!\n";
      EXPECT_TRUE(
          console.ends_with(reason + "==================================================\n\n\n"))
          << console.substr(console.size() > 600 ? console.size() - 600 : 0);
      if (GetAnalyzer().GetSerialNumber().empty()) {
        EXPECT_NE(console.find("analyzer unknown\n"), std::string::npos);
      } else {
        EXPECT_TRUE(File("rep").ends_with(reason)) << "the report's last word";
        EXPECT_TRUE(File("log").ends_with(
            reason + "==================================================\n\n\n"));
      }
      break;
    }
    case Outcome::kStepFailed: {
      EXPECT_FALSE(finished);
      EXPECT_FALSE(saved);
      // The console ends with the failed step's text (which the window got too), or with the
      // FAILED block of the automatic stop.
      const std::string tail = console.substr(console.size() > 400 ? console.size() - 400 : 0);
      const bool toldByStep = std::any_of(
          window.errors.begin(), window.errors.end(),
          [&](const std::string& text) { return tail.find(text) != std::string::npos; });
      const bool stopped = tail.find("Correction data acquisition FAILED") != std::string::npos;
      EXPECT_TRUE(toldByStep || stopped) << tail;
      break;
    }
    case Outcome::kNotReached:
      EXPECT_EQ(console, std::string("Couldn't connect to ") + name + "!\n\n\n");
      EXPECT_FALSE(saved);
      break;
  }
  // Where the analyzer still answers, it has left the service level.
  if (!analyzer || row.outcome != Outcome::kGone) {
    EXPECT_FALSE(bench_->analyzer().InServiceLevel());
  }
  // The value file holds exactly the points measured; nothing at all while the analyzer is unknown.
  const std::filesystem::path values =
      folder_ / (acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + ".csv");
  if (GetAnalyzer().GetSerialNumber().empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "eeprom"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1)
        << "only the bench's folder";
  } else {
    // Four lines of head, then one per point, the last without its line feed.
    const std::string csv = File("csv");
    const int points = static_cast<int>(Points().size());
    EXPECT_EQ(Count(csv, "\n"), points == 0 ? 4 : 3 + points) << csv;
  }
  // No service password anywhere.
  const instruments::ServicePasswords passwords;
  for (const std::string& text : {console, File("rep"), File("log"), File("csv")}) {
    EXPECT_EQ(text.find(passwords.first), std::string::npos);
    EXPECT_EQ(text.find(passwords.second), std::string::npos);
  }
}

// A wrong service password is refused by the analyzer: the run says so and ends at once, instead of
// failing its first service function after a time-out without a word about the password.
TEST_F(AcquisitionTest, ARefusedServicePasswordEndsTheRunAndSaysWhy) {
  sim::Scenario scenario = Preset("dxq-3n");
  scenario.analyzer.firstPassword = "11111111";
  scenario.analyzer.secondPassword = "22222222";
  StartBench(scenario);
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  const std::string console = Console();
  EXPECT_NE(console.find("The analyzer refused the service password!\n"), std::string::npos);
  EXPECT_EQ(window.errors, std::vector<std::string>{"The analyzer refused the service password!"});
  EXPECT_EQ(console.find("Enable powermeter"), std::string::npos) << "no service function tried";
  EXPECT_LT(env_.ElapsedMs(), 1000) << "no time-out waited for\n" << console;
  EXPECT_TRUE(File("rep").ends_with("Reason: the analyzer refused the service password!\n"));
  EXPECT_TRUE(Eeprom().empty());
  const instruments::ServicePasswords passwords;
  for (const std::string& text : {console, File("rep"), File("log"), File("csv")}) {
    EXPECT_EQ(text.find(passwords.first), std::string::npos);
  }
}

// A host that answers, without an instrument behind the port: the connection check finds it, so no
// run starts that would print "analyzer unknown" and write files for nobody.
TEST_F(AcquisitionTest, AHostWithoutItsInstrumentIsNotConnected) {
  StartBench(Preset("dxq-3n"));
  vxi11::ScriptedInstrument nobody;
  std::uint16_t closedPort = 0;
  {
    vxi11::Vxi11Server server(nobody);
    ASSERT_TRUE(server.Start());
    closedPort = server.port();
  }
  GetAnalyzer().SetAddress("device://lan/127.0.0.1:" + std::to_string(closedPort), "");
  RecordingWindow window;
  Run(&window);
  EXPECT_EQ(Console(), "Couldn't connect to analyzer!\n\n\n");
  EXPECT_EQ(window.errors, std::vector<std::string>{"Couldn't connect to analyzer"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            1)
      << "only the bench's folder";
}

// A generator that does not take the program's commands (a model of another command set, with no
// commands of its own configured): its refusals are read from its error queue and stop the run at
// the first check, in its own words, instead of failing a measurement much later.
TEST_F(AcquisitionTest, AGeneratorThatRefusesItsSettingsStopsTheRunInItsOwnWords) {
  sim::Scenario scenario = Preset("dxq-3n");
  scenario.generator.model = "GDR714";
  StartBench(scenario);
  ShortSpan();
  Run();
  const std::string console = Console();
  EXPECT_NE(console.find("The generator reports an error: -113,"), std::string::npos) << console;
  EXPECT_NE(console.find("\nThe generator refused a setting: FREQ 1000000000 -> -113,"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("Starting correction data acquisition"), std::string::npos);
  EXPECT_TRUE(File("rep").ends_with(
      "\nReason: the generator refused a setting: FREQ 1000000000 -> " +
      console.substr(console.find("-113,"),
                     console.find('\n', console.find("-113,")) - console.find("-113,")) +
      "\n"));
  EXPECT_TRUE(Eeprom().empty());
  EXPECT_FALSE(bench_->analyzer().InServiceLevel());
}

// A disk that takes no more: the console says so at once, naming the file and the reason, and the
// run's last word and the window say that the record is incomplete.
TEST_F(AcquisitionTest, ARecordThatCannotBeWrittenIsToldAtOnceAndInTheVerdict) {
  testing_support::SmallFileSystem disk(folder_ / "full");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
  StartBench(Preset("dxq-3n"));
  ASSERT_TRUE(disk.Fill());
  std::filesystem::current_path(disk.Folder());
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  std::filesystem::current_path(folder_);
  const std::string console = Console();
  const std::string base = acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber());
  const std::string report = base + ".rep failed: No space left on device";
  const std::string transcript = base + ".log failed: No space left on device";
  EXPECT_NE(console.find("\nWriting " + report + "! The record of this run is incomplete.\n"),
            std::string::npos);
  EXPECT_NE(console.find("\nWriting " + transcript + "! The record of this run is incomplete.\n"),
            std::string::npos);
  const std::string verdict =
      "The record of this run is incomplete: writing " + report + ", " + transcript + ".";
  EXPECT_TRUE(console.ends_with(verdict + "\n")) << console.substr(console.size() - 300);
  ASSERT_FALSE(window.errors.empty());
  EXPECT_EQ(window.errors.back(), verdict);
}

// Every run that got going ends with a verdict on the console, after its files are closed: how it
// ended, the points and those NOT OK, whether the EEPROMs were written, and where its files are.
TEST_F(AcquisitionTest, EveryRunEndsWithAVerdictThatNamesItsFiles) {
  const struct {
    const char* name;
    std::function<void(sim::Scenario&)> fault;
    bool autoStop;
    bool abort;
    const char* verdict;
  } cases[] = {
      {"complete", [](sim::Scenario&) {}, true, false,
       "\nVerdict: COMPLETE: 3 points, none NOT OK; the correction data are saved in the "
       "analyzer's "
       "EEPROMs.\n"},
      {"NOT OK without automatic stop",
       [](sim::Scenario& s) {
         s.analyzer.valueFaults.push_back({1.05e9, 0, sim::ValueFaultKind::kTolerance, {}});
       },
       false, false,
       // The spike also breaks the gradient to the point after it.
       "\nVerdict: COMPLETE: 3 points, 2 NOT OK; the correction data are saved in the analyzer's "
       "EEPROMs.\n"},
      {"automatic stop",
       [](sim::Scenario& s) {
         s.analyzer.valueFaults.push_back({1.05e9, 0, sim::ValueFaultKind::kTolerance, {}});
       },
       true, false,
       "\nVerdict: FAILED (stopped at 1050.000 MHz: Reason: gradient out of range!): 2 points, "
       "1 NOT OK; nothing was saved to the analyzer's EEPROMs.\n"},
      {"a failed step",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["1.99.2.1.1"] = "0"; }, true, false,
       "\nVerdict: FAILED (Couldn't enable powermeter!): 0 points, none NOT OK; nothing was saved "
       "to "
       "the analyzer's EEPROMs.\n"},
      {"aborted", [](sim::Scenario&) {}, true, true,
       "\nVerdict: ABORTED: 1 point, none NOT OK; nothing was saved to the analyzer's EEPROMs.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename().string().starts_with("wqt_"))
        std::filesystem::remove(entry.path());
    }
    sim::Scenario scenario = Preset("dxq-3n");
    c.fault(scenario);
    StartBench(scenario);
    ShortSpan();
    acquisition::GetRunOptions().autoStop = c.autoStop ? 1 : 0;
    RecordingWindow window;
    if (c.abort)
      window.onRedraw = [](int redraw) {
        if (redraw == 1) acquisition::AbortAcquisition();
      };
    Run(&window);
    const std::string verdict = VerdictLines();
    EXPECT_TRUE(verdict.starts_with(c.verdict)) << verdict;
    // The window gets the verdict's line too.
    const std::string line = std::string(c.verdict).substr(1, std::string(c.verdict).size() - 2);
    EXPECT_EQ(window.verdicts, std::vector<std::string>{line});
    const std::string base = folder_.string() + platform::kPathSeparator +
                             acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber());
    EXPECT_NE(verdict.find("Report:     " + base + ".rep\n"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("Transcript: " + base + ".log\n"), std::string::npos);
    EXPECT_NE(verdict.find("Values:     " + base + ".csv\n"), std::string::npos);
    EXPECT_EQ(File("log").find("Verdict:"), std::string::npos) << "never in the transcript";
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// The picture beside the report is drawn by the registered writer: one it cannot write is one
// warning, the run ends as it would, and the verdict names only the files there are.
TEST_F(AcquisitionTest, APictureThatCannotBeWrittenIsOneWarning) {
  const struct {
    const char* name;
    acquisition::PlotWriter writer;
    bool written;
  } cases[] = {
      {"written",
       [](const std::string& file, const output::CorrectionPoint* list, std::string*) {
         std::ofstream(file) << "picture of " << (list->first != nullptr ? "points" : "nothing");
         return true;
       },
       true},
      {"refused",
       [](const std::string&, const output::CorrectionPoint*, std::string* error) {
         *error = "No space left on device";
         return false;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");
    StartBench(Preset("dxq-3n"));
    ShortSpan();
    acquisition::RegisterPlotWriter(c.writer);
    Run();
    acquisition::RegisterPlotWriter(nullptr);
    const std::string base = acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber());
    const std::string warning =
        "Couldn't write the plot " + base + ".png: No space left on device!\n";
    EXPECT_EQ(Console().find(warning) != std::string::npos, !c.written) << Console();
    EXPECT_EQ(File("log").find(warning) != std::string::npos, !c.written);
    const std::string verdict = VerdictLines();
    EXPECT_TRUE(verdict.starts_with("\nVerdict: COMPLETE: 3 points")) << verdict;
    EXPECT_EQ(verdict.find("Plot:       " + folder_.string() + platform::kPathSeparator + base +
                           ".png\n") != std::string::npos,
              c.written)
        << verdict;
    if (c.written) {
      EXPECT_EQ(File("png"), "picture of points");
    }
    bus::lan::LanCloseAll();
    bench_->Stop();
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename().string().starts_with("wqt_"))
        std::filesystem::remove(entry.path());
    }
  }
}

// A second run of the same analyzer keeps the first run's files under the time they were written;
// its own files take the plain names, so that tools that look for them still find them.
TEST_F(AcquisitionTest, AnEarlierRunsFilesAreKeptNotOverwritten) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  Run();
  const std::string firstReport = File("rep");
  const std::string firstValues = File("csv");
  env_.pieces.clear();
  GetAnalyzer().SetAddress("device://lan/127.0.0.1:" + std::to_string(bench_->analyzerPort()), "");
  Run();
  const std::string base = acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber());
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(base + "_") && name.ends_with(".rep")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  const std::string keptBase = kept[0].substr(0, kept[0].size() - 4);
  EXPECT_EQ(keptBase.size(), base.size() + 1 + 15) << "base_YYYYMMDD-HHMMSS";
  EXPECT_EQ(testing_support::ReadTextFile(folder_ / (keptBase + ".rep")), firstReport);
  EXPECT_EQ(testing_support::ReadFile(folder_ / (keptBase + ".csv")), firstValues);
  EXPECT_TRUE(std::filesystem::exists(folder_ / (keptBase + ".log")));
  EXPECT_NE(Console().find("The files of the previous run are kept as " + keptBase + ".*\n"),
            std::string::npos);
  EXPECT_TRUE(File("rep").ends_with("\n\nSTOP_TIME\n12/13/26 - 09:30:05")) << "the new run's own";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name = (std::ostringstream() << info.param).str();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
