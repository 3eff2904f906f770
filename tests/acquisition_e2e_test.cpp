// Whole acquisitions, in process, against the simulated bench over VXI-11 on loopback: the
// sequence with every decision, its console text, window messages, report, transcript, value file
// and what the analyzer keeps in its EEPROMs. Waits are recorded by the replaced sleeper, not
// waited.
#include <limits>

#include "acquisition/progress.h"
#include "platform/file_system.h"
#include "tests/support/acquisition_fixture.h"

namespace {

using acquisition::GetRunOptions;
using instruments::GetAnalyzer;
using instruments::GetGenerator;
using testing_support::AcquisitionTest;
using testing_support::Count;
using testing_support::ReadFile;
using testing_support::RecordingWindow;

// Drives whole acquisitions through the AcquisitionTest fixture and checks what each one leaves
// behind. A case starts the simulated bench from a preset scenario, which may be altered by a
// fault or a changed service-function answer. It then usually narrows the span with ShortSpan,
// sets run options and calls Run, with or without a RecordingWindow whose onRedraw hook can act in
// the middle of the run. Afterwards it inspects the console text, the report, transcript and value
// file read through File, the kept points from Points, and the analyzer's EEPROMs. Table rows
// mostly begin with NewProcess and a cleared env_.pieces, and end by closing every LAN link and
// stopping the bench, so no row sees another's state. kFinished is the console line the tests take
// as proof of a completed run, stamped with the fixed clock's time.
const char* const kFinished = "Finishing correction data acquisition - time: 09:30:05\n";

// Each preset is checked end to end, one process per row: completion, the transcript against the
// console, the report's ending, the distinct paths among the kept points, the value file's line
// count, the EEPROM save and the relay program starts.
TEST_F(AcquisitionTest, ACompleteRunOnEachPreset) {
  const struct {
    const char* preset;
    std::size_t paths;
  } cases[] = {{"dxq-3n", 1}, {"dxq-18", 1}, {"preselector", 4}, {"preselector-fm", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    // The new process and the cleared records come before StartBench, so nothing a previous row
    // recorded is counted again; programsStarted in particular is counted below.
    NewProcess();
    env_.pieces.clear();
    env_.programsStarted.clear();
    StartBench(Preset(c.preset));
    ShortSpan();
    Run();
    const std::string console = Console();
    // On failure only the console's tail is printed, which is where a run that stopped early shows
    // why.
    EXPECT_NE(console.find(kFinished), std::string::npos) << console.substr(console.size() - 2000);
    EXPECT_EQ(Count(console, "FAILED"), c.paths == 4 ? 1 : 0) << "only the missing TempCoeff.csv";
    // The transcript holds the console from the header on (it opens with the report), but for the
    // operator's prompts (message boxes).
    std::string prompted = console.substr(console.find("Analyzer:  "));
    // At most one occurrence of each prompt is erased, the first, and only for the four-path
    // presets; the one-path presets are compared unchanged.
    for (const std::string prompt :
         {"Change USB\nPlease change power sensor\n",
          "Attention!\nPlease change power senser\to calibrate the tracking generator output!\n"}) {
      const std::size_t at = prompted.find(prompt);
      if (c.paths == 4 && at != std::string::npos) prompted.erase(at, prompt.size());
    }
    EXPECT_EQ(prompted, File("log"));
    const std::string report = File("rep");
    // The report's last line is the stop time at the fixed clock, with no line break after it.
    EXPECT_TRUE(report.ends_with("\n\nSTOP_TIME\n12/13/26 - 09:30:05"));

    // A set, so each path counts once however many points it has: one path for the DXQ presets,
    // four with a preselector.
    std::set<std::uint32_t> paths;
    for (const output::CorrectionPoint* p : Points()) paths.insert(p->path);
    EXPECT_EQ(paths.size(), c.paths);
    const std::string values = File("csv");
    // The value file's line breaks are the point count plus three; three points, for example, give
    // 4 + 3 - 1 = 6.
    EXPECT_EQ(Count(values, "\n"), 4 + static_cast<int>(Points().size()) - 1);
    EXPECT_FALSE(Eeprom().at("frontend").corrections.empty()) << "saved to the EEPROMs";

    // The relay program was started, not waited for; with a preselector also for the 75 Ohm input.
    ASSERT_FALSE(env_.programsStarted.empty());
    // The first program started must end in the platform's file name for switch, after a path
    // separator and followed by its argument; the argument string is compared verbatim.
    EXPECT_TRUE(env_.programsStarted.front().ends_with(
        platform::kPathSeparator + platform::ProgramFileName("switch") + " S1R23456"))
        << env_.programsStarted.front();
    // The second argument must appear exactly once with a preselector and never without one.
    EXPECT_EQ(std::count_if(env_.programsStarted.begin(), env_.programsStarted.end(),
                            [](const std::string& s) { return s.ends_with(" S124R356"); }),
              c.paths == 4 ? 1 : 0);
    // Closing the links and stopping the bench at the end of the row lets the next row start a
    // bench of its own.
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// Each row of the sequence's failure table, produced by a fault of the simulated analyzer.
TEST_F(AcquisitionTest, EveryFailureEndsTheRunWithItsWindowText) {
  // Each row pairs a fault applied to the scenario with the last window error it must produce;
  // several rows share one text, among them the two DAC values just outside the accepted range.
  const struct {
    const char* name;
    std::function<void(sim::Scenario&)> fault;
    const char* windowText;
  } cases[] = {
      {"power meter",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["1.99.2.1.1"] = "0"; },
       "Couldn't enable powermeter!"},
      {"reference oscillator",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.3.12"] = "0"; },
       "TCXO / OCXO-calibration failed!"},
      {"DAC value 49", [](sim::Scenario& s) { s.analyzer.dacValue = 49; },
       "TCXO / OCXO-calibration failed!"},
      {"DAC value 201", [](sim::Scenario& s) { s.analyzer.dacValue = 201; },
       "TCXO / OCXO-calibration failed!"},
      {"measurement set-up",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.0.5.0"] = "2"; },
       "Couldn't initialize correction data acquisition!"},
      {"cal frequency",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.0.5.1"] = "0"; },
       "Getting correction data at cal frequency failed!"},
      {"IF alignment", [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["0.7.1"] = "0"; },
       "Alignment of IF frequency response failed!"},
      {"cal signal", [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.0.5.3"] = "0"; },
       "Getting the level error of the cal signal failed!"},
      {"TG measurement",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.0.5.4.*"] = "0"; },
       "Getting the level error of the internal connection\nbetween TG output and RF input "
       "failed!"},
      {"TG level out of range", [](sim::Scenario& s) { s.analyzer.tgLevelError = 20.0; },
       "Level error of the internal connection\nbetween TG output and RF input out of range!"},
      {"stop and reset",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["2.0.5.5"] = "0"; },
       "Couldn't finish correction data acquisition!"},
      {"TG calibration", [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["*CAL?"] = "1"; },
       "TG calibration failed!"},
      {"copy cal to uncal",
       [](sim::Scenario& s) { s.analyzer.serviceFunctionAnswers["3.0.7"] = "0"; },
       "TG calibration failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    // Preset returns the scenario by value, so the fault changes only this row's copy before
    // StartBench uses it.
    sim::Scenario scenario = Preset("dxq-3n");
    c.fault(scenario);
    StartBench(scenario);
    ShortSpan();
    RecordingWindow window;
    Run(&window);
    ASSERT_FALSE(window.errors.empty());
    // Only the last error is compared, so errors shown earlier in the same run do not matter here.
    EXPECT_EQ(window.errors.back(), c.windowText);
    EXPECT_EQ(Console().find(kFinished), std::string::npos);
    EXPECT_TRUE(window.summaries.empty());
    EXPECT_FALSE(bench_->analyzer().InServiceLevel())
        << "the finishing step left the service level";
    // The value file is written even though the run failed; its name is derived from the
    // analyzer's serial number.
    EXPECT_TRUE(std::filesystem::exists(
        folder_ / (acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + ".csv")));
    std::string error;
    sim::EepromImage image;
    // The EEPROM image is loaded from the bench's files under the folder by serial number; an
    // empty image means the failed run saved nothing. The error text is not checked.
    sim::LoadEepromImage((folder_ / "eeprom").string(), scenario.analyzer.serialNumber, &image,
                         &error);
    EXPECT_TRUE(image.empty()) << "nothing saved";
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// 50 and 200 sit just inside the failure rows' 49 and 201, so both bounds of the DAC check are
// inclusive.
TEST_F(AcquisitionTest, TheDacValueLimitsThemselvesPass) {
  for (int dac : {50, 200}) {
    NewProcess();
    env_.pieces.clear();
    sim::Scenario scenario = Preset("dxq-3n");
    scenario.analyzer.dacValue = dac;
    StartBench(scenario);
    ShortSpan();
    Run();
    EXPECT_NE(Console().find(kFinished), std::string::npos) << dac;
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// The bench is started, but the analyzer is pointed at a host under the reserved .invalid domain,
// which never resolves, so the connection fails before any file is opened.
TEST_F(AcquisitionTest, AnUnreachableAnalyzerIsToldAndNothingIsOpened) {
  StartBench(Preset("dxq-3n"));
  GetAnalyzer().SetAddress("device://lan/no-such-host.invalid", "");
  RecordingWindow window;
  Run(&window);
  // The console holds the message and two blank lines, nothing else.
  EXPECT_EQ(Console(), "Couldn't connect to analyzer!\n\n\n");
  EXPECT_EQ(env_.pieces.front().attribute, 12);
  EXPECT_EQ(window.errors, std::vector<std::string>{"Couldn't connect to analyzer"});
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "eeprom"));
  // The folder holds exactly one entry, the empty eeprom directory checked just above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            1)
      << "no report, transcript or value file";
}

// Without a reported power meter, the run stops at that check, still leaves the service level, and
// the report never gets its START_TIME.
TEST_F(AcquisitionTest, WithoutPowerMeterTheRunEndsButLeavesTheServiceLevel) {
  sim::Scenario scenario = Preset("dxq-3n");
  scenario.analyzer.powerMeter = false;
  StartBench(scenario);
  Run();
  EXPECT_NE(Console().find("Is there really a powermeter plugged into the DXQ?\t\t\tFAILED\n"),
            std::string::npos);
  EXPECT_FALSE(bench_->analyzer().InServiceLevel());
  EXPECT_EQ(File("rep").find("START_TIME"), std::string::npos);
  EXPECT_FALSE(File("log").empty()) << "the transcript was closed with its lines";
}

// The fifth redraw calls AbortAcquisition; the point being measured is finished and kept, so five
// points remain and the ABORTED block is followed by the stop-and-reset step.
TEST_F(AcquisitionTest, AbortEndsThePathAfterTheCurrentPointAndSavesNothing) {
  StartBench(Preset("preselector"));
  ShortSpan();
  RecordingWindow window;
  window.onRedraw = [](int redraw) {
    if (redraw == 5) acquisition::AbortAcquisition();
  };
  Run(&window);
  EXPECT_EQ(Points().size(), 5u);
  const std::string console = Console();
  EXPECT_NE(console.find("\n\n====================================================\n"
                         "Correction data acquisition ABORTED - time: 09:30:05\n"
                         "====================================================\n\n\n"
                         "Stop and reset ... "),
            std::string::npos);
  EXPECT_TRUE(window.errors.empty()) << "no message box";
  // The report ends on the dashed rule, the literal followed by 19 * 12 = 228 further dashes, and
  // has nothing after it.
  EXPECT_TRUE(File("rep").ends_with(std::string("#-------------") + std::string(19 * 12, '-')));
  // Eeproms() is empty altogether, not merely without corrections: no module was written.
  EXPECT_TRUE(bench_->analyzer().Eeproms().empty());
  EXPECT_FALSE(bench_->analyzer().InServiceLevel());
}

TEST_F(AcquisitionTest, AFailedPointStopsTheRunAutomaticallyUnlessTurnedOff) {
  sim::Scenario scenario = Preset("dxq-3n");
  // A value fault at 1050 MHz, the second point of the short span, makes that point fail; with the
  // automatic stop on, the run ends after it, so two points are kept.
  scenario.analyzer.valueFaults.push_back({1.05e9, 0, sim::ValueFaultKind::kAbsolute, {}});
  StartBench(scenario);
  ShortSpan();
  Run();
  std::string console = Console();
  EXPECT_NE(console.find("\n\nAutomatischer Abbruch!\n\n\n"
                         "==================================================\n"
                         "Correction data acquisition FAILED - time 09:30:05\n"),
            std::string::npos);
  EXPECT_NE(console.find("Reason: "), std::string::npos);
  EXPECT_EQ(console.find(kFinished), std::string::npos);
  EXPECT_EQ(Points().size(), 2u);
  EXPECT_NE(File("rep").find("Correction data acquisition FAILED - time 09:30:05\nReason: "),
            std::string::npos);

  // The first run's links and bench are closed and a new process begun before the same scenario
  // runs a second time.
  bus::lan::LanCloseAll();
  bench_->Stop();
  NewProcess();
  env_.pieces.clear();
  StartBench(scenario);
  ShortSpan();
  // Both flags are set, autoStop cleared and noAutoStop raised; the run then carries on past the
  // failing point, finishes, and marks that point NOT OK in the report.
  GetRunOptions().autoStop = 0;
  GetRunOptions().noAutoStop = 1;
  Run();
  console = Console();
  EXPECT_NE(console.find("Frequency 1050.000 MHz, tolerance: OK, value: Not OK"),
            std::string::npos);
  EXPECT_NE(console.find(kFinished), std::string::npos);
  EXPECT_NE(File("rep").find("| NOT OK*** |"), std::string::npos);
}

TEST_F(AcquisitionTest, ChangeInputEndsThePathEarly) {
  StartBench(Preset("dxq-3n"));
  RecordingWindow window;
  window.onRedraw = [](int redraw) {
    // SkipRange is raised at the second redraw, so the path ends after its second point.
    if (redraw == 2) instruments::SkipRange() = true;
  };
  Run(&window);
  EXPECT_EQ(Points().size(), 2u);
  // The run lowers SkipRange again once it has ended the path.
  EXPECT_FALSE(instruments::SkipRange());
  EXPECT_NE(Console().find(kFinished), std::string::npos);
  ASSERT_EQ(window.summaries.size(), 1u);
  // Without ShortSpan the axis covers the full span, 10 MHz to 3 GHz, even though only two points
  // were measured.
  EXPECT_EQ(window.axis, std::make_pair(1e7, 3e9));
}

// A Change Input from before the run (none was running) is not for this run: every point of the
// span is measured and the data are saved.
TEST_F(AcquisitionTest, AChangeInputFromBeforeTheRunIsNotForIt) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  // Raised before Run; the run clears it, as checked below, and it ends nothing.
  instruments::SkipRange() = true;
  Run();
  std::vector<double> frequencies;
  for (const output::CorrectionPoint* p : Points()) frequencies.push_back(p->frequency);
  // The short span is 1000, 1050 and 1100 MHz, and all three are measured.
  EXPECT_EQ(frequencies, (std::vector<double>{1e9, 1.05e9, 1.1e9}));
  EXPECT_FALSE(instruments::SkipRange());
  EXPECT_NE(Console().find(kFinished), std::string::npos);
  EXPECT_FALSE(Eeprom().at("frontend").corrections.empty());
}

// Stop after the sweep, as it reaches the analyzer with a given message: the run ends ABORTED at
// the next step boundary, leaves the service level and saves nothing. A Stop once the save has
// begun is told to have come too late.
TEST_F(AcquisitionTest, AStopAfterTheSweepEndsTheRunAtTheNextStep) {
  // Each row names the analyzer message at whose start the Stop is confirmed, a console text that
  // must appear and one that must not.
  const struct {
    const char* moment;
    const char* preset;
    const char* stopWith;  // the analyzer message during which Stop is confirmed
    const char* ran;       // console text of the step it came in
    const char* notRun;    // console text of the step after the boundary
  } cases[] = {
      {"end of the last path", "preselector-fm", "'2.0.5.33.", "FM Cal at: 115.000 MHz",
       "Write Tempcoeff"},
      {"temperature coefficients", "preselector-fm", "'2.0.5.20.", "Write Tempcoeff",
       "Level error (cal signal)"},
      {"cal signal", "dxq-3n", "'2.0.5.3'", "Level error (cal signal)",
       "Level error (tracking generator)"},
      {"tracking generator", "dxq-3n", "*CAL?", "Calibrate tracking generator (CAL ALL)",
       "Save data to Frontend EEPROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    NewProcess();
    env_.pieces.clear();
    sim::Scenario scenario = Preset(c.preset);
    // A late reply without delay harms nothing; its beginning is the moment of the Stop.
    scenario.analyzer.fault = {vxi11::Vxi11Fault::Kind::kLate, -1, c.stopWith, 0};
    StartBench(scenario);
    // The server calls this handler as the late fault begins, so the abort happens exactly while
    // the chosen message is being answered.
    bench_->analyzerServer().SetFaultBegunHandler(
        [](const vxi11::Vxi11Fault&) { acquisition::AbortAcquisition(); });
    ShortSpan();
    RecordingWindow window;
    Run(&window);
    const std::string console = Console();
    // Asserted first: if the fault never began, no Stop was made and the remaining checks would
    // prove nothing.
    ASSERT_TRUE(bench_->analyzerServer().faultBegun()) << console;
    EXPECT_NE(console.find(c.ran), std::string::npos);
    EXPECT_EQ(console.find(c.notRun), std::string::npos);
    // std::min keeps substr's start at zero when the console is shorter than 2000 characters.
    EXPECT_NE(console.find("====================================================\n"
                           "Correction data acquisition ABORTED - time: 09:30:05\n"
                           "====================================================\n\n\n"
                           "Stop and reset ... "),
              std::string::npos)
        << console.substr(console.size() - std::min<std::size_t>(console.size(), 2000));
    // No save step begins, so no EEPROM is written.
    EXPECT_EQ(console.find("Save data to"), std::string::npos);
    EXPECT_EQ(console.find(kFinished), std::string::npos);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(window.summaries.empty());
    EXPECT_TRUE(bench_->analyzer().Eeproms().empty()) << "nothing saved";
    EXPECT_FALSE(bench_->analyzer().InServiceLevel());
    EXPECT_EQ(File("log"), console.substr(console.find("Analyzer:  ")));
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// The Stop arrives during the frontend save message; the run finishes anyway, shows the too-late
// text on the console and in a box prefixed with Attention!, and never reports ABORTED.
TEST_F(AcquisitionTest, AStopDuringTheSaveIsToldToHaveComeTooLate) {
  sim::Scenario scenario = Preset("dxq-3n");
  scenario.analyzer.fault = {vxi11::Vxi11Fault::Kind::kLate, -1, "'3.3.1'", 0};
  StartBench(scenario);
  bench_->analyzerServer().SetFaultBegunHandler(
      [](const vxi11::Vxi11Fault&) { acquisition::AbortAcquisition(); });
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  const std::string console = Console();
  const char* const kTooLate =
      "Too late to stop: the correction data were already being saved to the EEPROMs.";
  EXPECT_NE(console.find(std::string(kTooLate) + "\n"), std::string::npos);
  ASSERT_FALSE(window.boxes.empty());
  EXPECT_EQ(window.boxes.back(), std::string("Attention!: ") + kTooLate);
  EXPECT_EQ(window.summaries.size(), 1u);
  EXPECT_EQ(console.find("ABORTED"), std::string::npos);
  EXPECT_NE(console.find(kFinished), std::string::npos);
  EXPECT_FALSE(Eeprom().at("frontend").corrections.empty()) << "the save went through";
}

// With read-back off, each point is only announced without a verdict, no point is kept, and the
// report lacks the characteristics section while still listing the points.
TEST_F(AcquisitionTest, WithoutReadBackNothingIsJudged) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  // Both the value and its negated flag are set, as for the automatic stop.
  GetRunOptions().readBack = 0;
  GetRunOptions().noReadBack = 1;
  Run();
  const std::string console = Console();
  EXPECT_NE(console.find("Frequency 1000.000 MHz ...\nFrequency 1050.000 MHz ...\n"
                         "Frequency 1100.000 MHz ...\n"),
            std::string::npos);
  EXPECT_NE(console.find(kFinished), std::string::npos);
  EXPECT_TRUE(Points().empty());
  const std::string report = File("rep");
  EXPECT_EQ(report.find("LEVEL_CORRECTION_CHARACTERISTICS"), std::string::npos);
  EXPECT_NE(report.find("Frequency 1050.000 MHz ...\n"), std::string::npos);
}

TEST_F(AcquisitionTest, WithoutTgCalibrationTheTrackingGeneratorIsLeftAlone) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  // With calibrateTg cleared, the console never mentions the tracking generator, stop and reset
  // still passes, and neither the summary nor the report carries the TG parts.
  GetRunOptions().calibrateTg = 0;
  RecordingWindow window;
  Run(&window);
  const std::string console = Console();
  EXPECT_EQ(console.find("tracking generator"), std::string::npos);
  EXPECT_NE(console.find("Stop and reset ... \t\t\t\t\t\t\tPASSED\n"), std::string::npos);
  ASSERT_EQ(window.summaries.size(), 1u);
  EXPECT_EQ(window.summaries[0].find("TG output"), std::string::npos);
  EXPECT_EQ(File("rep").find("TG_CAL_PATH_ATTENUATION"), std::string::npos);
}

TEST_F(AcquisitionTest, TheSummaryNamesTheDacValueAndTheLevelErrors) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  ASSERT_EQ(window.summaries.size(), 1u);
  const std::string& summary = window.summaries[0];
  // rfind at position 0 checks that the summary begins with this text; 128 is the DAC value the
  // DXQ-3N preset reports.
  EXPECT_EQ(summary.rfind("DAC tune value for TCXO frequency (0...255): 128\n\nCal signal level "
                          "correction data: \n",
                          0),
            0u);
  EXPECT_NE(summary.find(" dB, \n"), std::string::npos) << "a line break after every 7th value";
  EXPECT_NE(summary.find("\n\nLevel correction data at cal frequency: \n"), std::string::npos);
  EXPECT_NE(summary.find("\n\nCorrection data for the internal connection between TG output and "
                         "RF input: -1.60 dB"),
            std::string::npos);
}

TEST_F(AcquisitionTest, EveryPathHasItsCalibrationSectionsInOrder) {
  StartBench(Preset("preselector"));
  ShortSpan();
  Run();
  const std::string report = File("rep");
  std::vector<std::string> sections;
  // Each section's path label follows its first " dB) " and is six characters long, such as "Byp
  // 50"; the next search starts one past the current section.
  for (std::size_t at = report.find("\n\nLEVEL_CORRECTION_AT_CAL_FREQ"); at != std::string::npos;
       at = report.find("\n\nLEVEL_CORRECTION_AT_CAL_FREQ", at + 1)) {
    sections.push_back(report.substr(report.find(" dB) ", at) + 5, 6));
  }
  // The cal-frequency section appears five times: Byp 50 twice, then Fil 50, Byp 75 and Fil 75.
  EXPECT_EQ(sections, (std::vector<std::string>{"Byp 50", "Byp 50", "Fil 50", "Byp 75", "Fil 75"}));
  sections.clear();
  for (std::size_t at = report.find("\n\nCAL_GEN_LEVEL_CORRECTION"); at != std::string::npos;
       at = report.find("\n\nCAL_GEN_LEVEL_CORRECTION", at + 1)) {
    sections.push_back(report.substr(report.find(" dB) ", at) + 5, 6));
  }
  // The cal-generator section appears once per path, in a different order from the cal-frequency
  // sections: both Byp before both Fil.
  EXPECT_EQ(sections, (std::vector<std::string>{"Byp 50", "Byp 75", "Fil 50", "Fil 75"}));
  // IF_FREQ_RESP appears once in the whole report, not once per path.
  EXPECT_EQ(Count(report, "IF_FREQ_RESP"), 1);
}

// The value file holds what the list holds, and the analyzer's EEPROMs what was read back.
TEST_F(AcquisitionTest, TheValueFileAndTheEepromsHoldTheReadBackValues) {
  StartBench(Preset("dxq-18"));
  // A span from 5.7 to 6.2 GHz on the DXQ-18, with each bound marked as given.
  GetRunOptions().startFrequency = 5.7e9;
  GetRunOptions().startFrequencyGiven = 1;
  GetRunOptions().stopFrequency = 6.2e9;
  GetRunOptions().stopFrequencyGiven = 1;
  Run();
  ASSERT_NE(Console().find(kFinished), std::string::npos);
  const std::vector<const output::CorrectionPoint*> points = Points();
  ASSERT_GE(points.size(), 8u);

  output::CorrectionPoint reread{};
  acquisition::FrequencyBounds bounds{1e12, 0};
  // No window is passed; the first point is read into the local reread and the rest are chained
  // after it through next.
  ASSERT_TRUE(acquisition::ReadCsvFile(
      nullptr, acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + ".csv", &reread,
      &bounds));
  std::size_t i = 0;
  for (const output::CorrectionPoint* p = &reread; p != nullptr; p = p->next, ++i) {
    ASSERT_LT(i, points.size());
    EXPECT_EQ(p->frequency, points[i]->frequency);
    EXPECT_EQ(p->range, points[i]->range);
    // Each point has 18 value slots; the values read back from the file need only agree within
    // 5e-7.
    for (int k = 0; k < 18; ++k) EXPECT_NEAR(p->values[k], points[i]->values[k], 5e-7);
  }
  // The file holds exactly as many points as the list, no more.
  EXPECT_EQ(i, points.size());
  // The head is the local reread, so only the nodes after it are deleted.
  for (output::CorrectionPoint* p = reread.next; p != nullptr;) {
    output::CorrectionPoint* next = p->next;
    delete p;
    p = next;
  }

  const sim::EepromImage eeprom = Eeprom();
  instruments::FrequencySweep sweep(GetAnalyzer());
  for (const output::CorrectionPoint* p : points) {
    const instruments::SettingList& settings = *GetAnalyzer().GetSettings(p->range, p->path);
    // The point number within the range that the point was measured in.
    const double start = sweep.Ranges(p->path).at(p->range).start;
    // The index is the 1-based point number within the range, rounded to the nearest step: with a
    // range starting at 5.7 GHz and a 50 MHz step, 5.8 GHz gives floor(2 + 0.5) + 1 = 3.
    const int index = static_cast<int>(
        std::floor((p->frequency - start) / sweep.Step(static_cast<int>(p->range), p->path) + 0.5) +
        1);
    const auto& corrections = eeprom.at("frontend").corrections;
    for (std::size_t k = 0; k < settings.size(); ++k) {
      // Setting k of the point's range and path names its EEPROM table by tableId, and that table
      // holds the value under the point's index.
      const auto table = corrections.find(settings[k].tableId);
      ASSERT_NE(table, corrections.end()) << settings[k].tableId;
      const auto stored = table->second.find(index);
      ASSERT_NE(stored, table->second.end()) << p->frequency << " point " << index;
      // The EEPROM copy is compared within 0.0005, looser than the value file's 5e-7.
      EXPECT_NEAR(stored->second, p->values[k], 0.0005)
          << p->frequency << " table " << settings[k].tableId;
    }
  }
}

// Every preset's value file, with read-backs that were missing or no number, read back: every
// value in the slot of its setting, the grid of the analyzer that wrote it, and written again with
// its own header, the same bytes. The two frontend generations of the preselector divide the
// filter paths' first ranges differently; there the span reaches into them.
TEST_F(AcquisitionTest, EveryPresetsValueFileSurvivesItsOwnReader) {
  const struct {
    const char* name;
    const char* preset;
    bool newFrontend;
  } cases[] = {{"dxq-3n", "dxq-3n", true},
               {"dxq-18", "dxq-18", true},
               {"preselector, old frontend", "preselector", false},
               {"preselector, new frontend", "preselector", true},
               {"preselector-fm", "preselector-fm", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    sim::Scenario scenario = Preset(c.preset);
    scenario.analyzer.newFrontend = c.newFrontend;
    // Three settings of Bypass 50 answer their read-back with no number, "nan" and a number
    // beyond any double.
    instruments::AnalyzerControl model;
    // A separate AnalyzerControl, configured from the scenario's model and preselector flag, gives
    // the setting list of range 0 of path 0, whose tableIds aim the faulty answers.
    model.ConfigureModel("Kalvenhoff," + scenario.analyzer.model + ",1,2.40",
                         scenario.analyzer.preselector);
    const instruments::SettingList& bypass = *model.GetSettings(0, 0);
    // Settings 1, 4 and 9 get the faulty answers; none are neighbours, so the settings after them,
    // 2, 5 and 10, can be checked to keep their own values.
    const std::pair<std::size_t, const char*> answers[] = {
        {1, "garbage"}, {4, "nan"}, {9, "1e999"}};
    for (const auto& [setting, answer] : answers) {
      scenario.analyzer
          .serviceFunctionAnswers["3.0.4." + std::to_string(bypass.at(setting).tableId) + ".*"] =
          answer;
    }
    StartBench(scenario);
    ShortSpan();
    GetRunOptions().autoStop = 0;  // on past the points without value, over every path
    // With a preselector the span becomes 60 to 130 MHz.
    if (scenario.analyzer.preselector) {
      GetRunOptions().startFrequency = 6e7;
      GetRunOptions().stopFrequency = 1.3e8;
    }
    Run();
    const std::vector<const output::CorrectionPoint*> points = Points();
    ASSERT_FALSE(points.empty());
    const std::string written = File("csv");

    RecordingWindow window;
    // The head node is allocated here, and the reader chains the remaining points after it.
    auto read = std::make_unique<output::CorrectionPoint>();
    const ListOwner readOwner{read};
    acquisition::FrequencyBounds bounds{1e12, 0};
    acquisition::ValueFileOrigin origin;
    ASSERT_TRUE(acquisition::ReadCsvFile(
        &window, acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + ".csv", read.get(),
        &bounds, &origin));
    // No message box appears: the missing values are read without complaint.
    EXPECT_TRUE(window.boxes.empty());
    std::size_t i = 0;
    int bypassPoints = 0;
    for (const output::CorrectionPoint* p = read.get(); p != nullptr; p = p->next, ++i) {
      ASSERT_LT(i, points.size());
      EXPECT_EQ(p->frequency, points[i]->frequency);
      EXPECT_EQ(p->path, points[i]->path);
      EXPECT_EQ(p->range, points[i]->range);
      for (std::size_t k = 0; k < 18; ++k) {
        const double value = points[i]->values[k];
        // A finite written value must come back within 5e-7; a NaN or infinite one must come back
        // as kMissingValue.
        if (std::isfinite(value)) {
          EXPECT_NEAR(p->values[k], value, 5e-7) << i << " " << k;
        } else {
          EXPECT_EQ(p->values[k], acquisition::kMissingValue) << i << " " << k;
        }
      }
      // Points of path 0, range 0 are the ones whose settings received the faulty answers.
      if (p->path == 0 && p->range == 0) {
        ++bypassPoints;
        for (const auto& [setting, answer] : answers) {
          EXPECT_EQ(p->values[setting], acquisition::kMissingValue) << i << " " << answer;
          EXPECT_NE(p->values[setting + 1], acquisition::kMissingValue) << "the next in its own";
        }
      }
    }
    EXPECT_EQ(i, points.size());
    // At least one such point must have been read, or the checks above would have run on nothing.
    EXPECT_GT(bypassPoints, 0);

    const instruments::AnalyzerControl& analyzer = GetAnalyzer();
    // The origin carries the analyzer model rebuilt from the file, which must give the same paths,
    // ranges and setting lists as the analyzer that wrote it.
    ASSERT_EQ(origin.analyzer.GetPathCount(), analyzer.GetPathCount());
    for (std::uint32_t path = 0; path < analyzer.GetPathCount(); ++path) {
      ASSERT_EQ(origin.analyzer.GetRangeCount(path), analyzer.GetRangeCount(path));
      for (std::uint32_t range = 0; range < analyzer.GetRangeCount(path); ++range) {
        EXPECT_EQ(*origin.analyzer.GetSettings(range, path), *analyzer.GetSettings(range, path))
            << path << " " << range;
      }
    }

    // Writing the read list again under the header it was read with must reproduce the first file
    // byte for byte.
    ASSERT_TRUE(acquisition::WriteCsvFile(&window, "again.csv", read.get(), &origin.header));
    EXPECT_EQ(ReadFile(folder_ / "again.csv"), written);
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// An analyzer that closes its link in the middle of a path: the run ends on the failure path at
// once, with its files complete and closed.
TEST_F(AcquisitionTest, AnAnalyzerThatClosesItsLinkEndsTheRunCleanly) {
  sim::Scenario scenario = Preset("dxq-3n");
  StartBench(scenario);
  ShortSpan();
  RecordingWindow window;
  // At the first redraw the server is set to close the link after zero further messages, so the
  // next request, the 1050 MHz point's, fails.
  window.onRedraw = [this](int redraw) {
    if (redraw == 1) {
      bench_->analyzerServer().SetFaults({.closeAfterMessages = 0, .fault = {}});
    }
  };
  Run(&window);
  const std::string console = Console();
  EXPECT_NE(
      console.find("\n\nservice function 2.0.5.2.f failed.\ndiag:serv:sfun? '2.0.5.2.1050' -> "),
      std::string::npos);
  EXPECT_EQ(console.find(kFinished), std::string::npos);
  EXPECT_EQ(File("log"), console.substr(console.find("Analyzer:  ")));
  EXPECT_EQ(Points().size(), 1u);
  // The first point is still in the value file, on a line starting 1000000000;0;0;.
  EXPECT_NE(File("csv").find("1000000000;0;0;"), std::string::npos);
  EXPECT_FALSE(window.errors.empty());
}

// An analyzer that stops answering: the first unanswered call waits out the time-out (30 s during
// the acquisition), every later one fails at once.
TEST_F(AcquisitionTest, AnAnalyzerThatFallsSilentEndsTheRunWithinTheTimeOut) {
  StartBench(Preset("dxq-3n"));
  ShortSpan();
  RecordingWindow window;
  // From the first redraw the server answers nothing more.
  window.onRedraw = [this](int redraw) {
    if (redraw == 1) bench_->analyzerServer().SetFaults({.silentAfterMessages = 0, .fault = {}});
  };
  const auto started = std::chrono::steady_clock::now();
  Run(&window);
  const auto took = std::chrono::steady_clock::now() - started;
  // 40 s leaves 10 s of real time over the 30 s time-out that the first unanswered call waits.
  EXPECT_LT(took, std::chrono::seconds(40));
  const std::string console = Console();
  EXPECT_NE(console.find("service function 2.0.5.2.f failed."), std::string::npos);
  EXPECT_EQ(File("log"), console.substr(console.find("Analyzer:  ")));
  EXPECT_NE(File("csv").find("1000000000;0;0;"), std::string::npos);
}

// The whole report of a short run, byte for byte, against a file checked line by line against the
// report's layout (tests/expected). The clock is fixed, the simulated bench seeded.
TEST_F(AcquisitionTest, TheReportIsExactWithoutAndWithPreselector) {
  const struct {
    const char* preset;
    const char* expected;
  } cases[] = {{"dxq-3n", "report_dxq3n.rep"}, {"preselector", "report_preselector.rep"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    NewProcess();
    StartBench(Preset(c.preset));
    ShortSpan();
    // ShortSpan starts at 1000 MHz, so stopping at 1050 MHz gives two points per path.
    GetRunOptions().stopFrequency = 1.05e9;
    Run();
    const std::string expected = ReadFile(std::filesystem::path(EXPECTED_DIR) / c.expected);
    const std::string actual = File("rep");
    // On a difference the actual report is written to the test temporary directory under the
    // expected file's name, and the test fails without stopping the loop.
    if (actual != expected) {
      const std::string kept = testing::TempDir() + "/" + c.expected;
      std::ofstream(kept, std::ios::binary) << actual;
      ADD_FAILURE() << "the report differs from " << c.expected << "; it is kept in " << kept;
    }
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// A DXQ-18 or DXQ-3N that reports a preselector is measured as the model it is: the run ends by
// its own steps instead of an exception, and every row of its report carries values.
TEST_F(AcquisitionTest, APreselectorReportedByAModelWithoutOneEndsTheRunCleanly) {
  for (const char* preset : {"dxq-18", "dxq-3n"}) {
    SCOPED_TRACE(preset);
    NewProcess();
    env_.pieces.clear();
    sim::Scenario scenario = Preset(preset);
    // The scenario reports a preselector although the model has no preselector paths; the run must
    // note this and carry on as the plain model.
    scenario.analyzer.preselector = true;
    StartBench(scenario);
    // The stop is set to 6 GHz and marked as given, without ShortSpan.
    GetRunOptions().stopFrequency = 6e9;
    GetRunOptions().stopFrequencyGiven = 1;
    RecordingWindow window;
    EXPECT_NO_THROW(Run(&window));
    EXPECT_NE(Console().find(" has no preselector paths; the preselector it reports is ignored."),
              std::string::npos);
    EXPECT_FALSE(bench_->analyzer().InServiceLevel())
        << "the finishing step left the service level";
    EXPECT_TRUE(std::filesystem::exists(
        folder_ / (acquisition::ResultFileBase(GetAnalyzer().GetSerialNumber()) + ".csv")));

    const std::string report = File("rep");
    std::istringstream lines(report);
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
      // Only lines starting with | are report rows.
      if (!line.starts_with("|")) continue;
      ++rows;
      // A value is written as a sign, digits, a point and two decimals.
      bool value = false;
      // A value is found when a + or - is followed by at least one digit and then a point: for
      // "+1.25" the sign is at 0, the first non-digit at 2 is '.', and 2 > 1 holds. The two
      // decimals themselves are not checked.
      for (std::size_t at = line.find_first_of("+-"); at != std::string::npos && !value;
           at = line.find_first_of("+-", at + 1)) {
        const std::size_t digits = line.find_first_not_of("0123456789", at + 1);
        value = digits != std::string::npos && digits > at + 1 && line[digits] == '.';
      }
      EXPECT_TRUE(value) << "a row without values: " << line;
    }
    EXPECT_GT(rows, 0);
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// The lines of LEVEL_CORRECTION_CHARACTERISTICS that hold a point.
std::vector<std::string> CorrectionRows(const std::string& report) {
  std::vector<std::string> rows;
  // The text is taken from the section title on; a # line ends the section once a row has been
  // taken, while # lines before the first row are skipped; rows are lines that begin with | and
  // three spaces.
  std::istringstream lines(report.substr(report.find("LEVEL_CORRECTION_CHARACTERISTICS")));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#") && !rows.empty()) break;
    if (line.starts_with("|   ")) rows.push_back(line);
  }
  return rows;
}

// A read-back answer without a number is named, not taken for a missing answer, and its report row
// keeps the columns of the others.
TEST_F(AcquisitionTest, AReadBackWithoutNumberIsNamedAndKeepsTheReportColumns) {
  sim::Scenario scenario = Preset("dxq-3n");
  // The first setting (0 dB, preamplifier off) at the second point, 1050 MHz.
  scenario.analyzer.serviceFunctionAnswers["3.0.4.22006.22"] = "garbage";
  StartBench(scenario);
  ShortSpan();
  // Both flags switch the automatic stop off, so the run continues past the point whose answer
  // holds no number.
  GetRunOptions().autoStop = 0;
  GetRunOptions().noAutoStop = 1;
  Run();
  const std::string console = Console();
  EXPECT_NE(console.find("Frequency 1050.000 MHz, tolerance: OK, value: Not OK, gradient: OK\n"),
            std::string::npos);
  // The setting's read-back is named with its own text and said to hold no number.
  EXPECT_NE(console.find("\nError at correction value    1\n"
                         "No value: the read-back answer \"garbage\" holds no number\n"),
            std::string::npos);
  const std::vector<std::string> rows = CorrectionRows(File("rep"));
  // Three rows for the three points of the short span, all of the same width.
  ASSERT_EQ(rows.size(), 3u);
  for (const std::string& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << row;
  EXPECT_TRUE(rows[0].ends_with("| PASSED    |"));
  // The first 33 characters hold the 1050.0 frequency column and --- where the value would be.
  EXPECT_EQ(rows[1].substr(0, 33), "|    1050.0 |               ---  ") << rows[1];
  EXPECT_TRUE(rows[1].ends_with("| NOT OK*** |"));
  EXPECT_EQ(rows[1].find("99999"), std::string::npos);
  EXPECT_TRUE(rows[2].ends_with("| PASSED    |")) << "the next point has no gradient to it";
}

// NaN and infinities pass every comparison: an answer that is one never passes a point, is never
// shown as a value and never lets the run save.
TEST_F(AcquisitionTest, ReadBacksThatAreNoFiniteNumberFailTheRun) {
  for (const char* answer : {"NaN", "inf"}) {
    SCOPED_TRACE(answer);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");  // what an earlier case saved
    sim::Scenario scenario = Preset("dxq-3n");
    // Every 3.0.4 read-back gets the same non-finite text, so the first point at 1000 MHz already
    // fails and the run stops after it, keeping one point.
    scenario.analyzer.serviceFunctionAnswers["3.0.4.*"] = answer;
    StartBench(scenario);
    ShortSpan();
    Run();
    const std::string console = Console();
    const std::string reason =
        std::string("Reason: the read-back answer \"") + answer + "\" is not a finite number!\n";
    EXPECT_NE(console.find("Frequency 1000.000 MHz, tolerance: OK, value: Not OK, gradient: OK\n"),
              std::string::npos);
    EXPECT_NE(console.find("\n\nAutomatischer Abbruch!\n\n\n"), std::string::npos);
    EXPECT_NE(console.find("Correction data acquisition FAILED - time 09:30:05\n" + reason),
              std::string::npos);
    EXPECT_EQ(console.find(kFinished), std::string::npos);
    // Neither non-finite value is ever printed as a level.
    for (const char* shown : {"nan dB", "inf dB"})
      EXPECT_EQ(console.find(shown), std::string::npos);
    EXPECT_EQ(Points().size(), 1u);
    EXPECT_NE(File("rep").find(reason), std::string::npos);
    EXPECT_TRUE(bench_->analyzer().Eeproms().empty()) << "nothing saved";
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// Level errors that are no finite number, and a save that the analyzer refuses, end the run by
// their steps with nothing (more) saved.
TEST_F(AcquisitionTest, AnswersThatCannotBeVouchedForEndTheRun) {
  const struct {
    const char* name;
    const char* preset;
    const char* function;
    const char* answer;
    const char* windowText;
    std::string console;             // a part of it
    std::vector<std::string> saved;  // the EEPROMs that hold data
  } cases[] = {
      {"cal frequency NaN",
       "dxq-3n",
       "2.0.5.1.*",
       "NaN",
       "Getting correction data at cal frequency failed!",
       "\n\nRead back failed.\ndiag:serv:sfun? '2.0.5.1.22006' -> NaN (not a finite number)"
       "\t\t\t\tFAILED\n",
       {}},
      {"cal signal infinite",
       "dxq-3n",
       "3.0.8.22006.3",
       "-inf",
       "Getting the level error of the cal signal failed!",
       "\n\nRead back failed.\ndiag:serv:sfun? '3.0.8.22006.3' -> -inf (not a finite number)"
       "\t\t\t\t\tFAILED\n",
       {}},
      {"frontend save refused",
       "dxq-3n",
       "3.3.1",
       "0",
       "Couldn't save correction data to EEPROM!",
       "Save data to Frontend EEPROM ... \n\nService function 3.3.1 failed.\n"
       "diag:serv:sfun? '3.3.1' -> 0\t\t\t\t\t\tFAILED\n",
       {}},
      {"FM frontend save refused",
       "preselector-fm",
       "3.18.1",
       "0",
       "Couldn't save correction data to EEPROM!",
       "Save data to FM-Frontend EEPROM ... \n\nService function 3.18.1 failed.\n"
       "diag:serv:sfun? '3.18.1' -> 0\t\t\t\t\t\tFAILED\n",
       {"frontend", "preselector"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");  // what an earlier case saved
    sim::Scenario scenario = Preset(c.preset);
    scenario.analyzer.serviceFunctionAnswers[c.function] = c.answer;
    StartBench(scenario);
    ShortSpan();
    RecordingWindow window;
    Run(&window);
    const std::string console = Console();
    // An empty error list is compared as an empty string, so a run that showed no error still
    // fails the check with a readable value.
    EXPECT_EQ(window.errors.empty() ? "" : window.errors.back(), c.windowText);
    EXPECT_NE(console.find(c.console), std::string::npos) << console.substr(console.size() - 1500);
    EXPECT_EQ(console.find(kFinished), std::string::npos);
    EXPECT_TRUE(window.summaries.empty());
    std::vector<std::string> saved;
    // Gathers the names of modules holding saved data; in the FM row the frontend and preselector
    // saves went through before the FM-frontend save was refused.
    for (const auto& [module, store] : bench_->analyzer().Eeproms()) saved.push_back(module);
    EXPECT_EQ(saved, c.saved);
    EXPECT_FALSE(bench_->analyzer().InServiceLevel());
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// A refused save leaves a report that says the run failed, not one that only lacks its end.
TEST_F(AcquisitionTest, ARefusedSaveFailsTheRunInTheReport) {
  sim::Scenario scenario = Preset("dxq-3n");
  // The analyzer answers 0 to 3.3.1, the frontend save, as the console text in the table above
  // shows.
  scenario.analyzer.serviceFunctionAnswers["3.3.1"] = "0";
  StartBench(scenario);
  ShortSpan();
  Run();
  const std::string reason =
      "Reason: the analyzer did not save the correction data to its EEPROMs!\n";
  // The console ends with the reason and the closing rule, and the report ends with the reason and
  // has no STOP_TIME.
  EXPECT_TRUE(
      Console().ends_with(reason + "==================================================\n\n\n"));
  EXPECT_TRUE(
      File("rep").ends_with("Correction data acquisition FAILED - time 09:30:05\n" + reason));
  EXPECT_EQ(File("rep").find("STOP_TIME"), std::string::npos);
  // The saved image is empty after the refusal.
  EXPECT_TRUE(Eeprom().empty());
}

// A range given in full that gives no sweep is refused before anything is sent to an instrument.
TEST_F(AcquisitionTest, AGivenRangeThatGivesNoSweepIsRefusedBeforeTheRun) {
  const double inf = std::numeric_limits<double>::infinity();
  // Reversed, equal, NaN and infinite bounds; each is printed in MHz with three decimals, with NaN
  // and infinity as nan and inf.
  const struct {
    double start;
    double stop;
    const char* text;
  } cases[] = {
      {1e9, 1e8, "The frequency range 1000.000 ... 100.000 MHz is empty, reversed or not finite!"},
      {1e9, 1e9, "The frequency range 1000.000 ... 1000.000 MHz is empty, reversed or not finite!"},
      {std::numeric_limits<double>::quiet_NaN(), 1e9,
       "The frequency range nan ... 1000.000 MHz is empty, reversed or not finite!"},
      {1e9, inf, "The frequency range 1000.000 ... inf MHz is empty, reversed or not finite!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");  // what an earlier case saved
    StartBench(Preset("dxq-3n"));
    // Both bounds are marked given, so the range counts as given in full and is checked before any
    // instrument is addressed.
    GetRunOptions().startFrequency = c.start;
    GetRunOptions().startFrequencyGiven = 1;
    GetRunOptions().stopFrequency = c.stop;
    GetRunOptions().stopFrequencyGiven = 1;
    RecordingWindow window;
    Run(&window);
    EXPECT_EQ(Console(), std::string(c.text) + "\n") << "no password sent, no step run";
    EXPECT_EQ(window.errors, std::vector<std::string>{c.text});
    EXPECT_TRUE(Points().empty());
    EXPECT_TRUE(bench_->analyzer().Eeproms().empty());
    // The folder holds only the eeprom directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1)
        << "no report, transcript or value file";
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// A range that the analyzer's model makes empty or NaN is known once the analyzer is identified:
// the run ends there through its finishing step, before any step of the acquisition.
TEST_F(AcquisitionTest, AModelRangeThatGivesNoSweepEndsTheRunBeforeItsSteps) {
  // The expected texts show the start at 10 MHz and a stop of 0 or NaN, both derived from the
  // reported model names.
  const struct {
    const char* model;
    const char* problem;
  } cases[] = {
      {"DXQ-0", "frequency range 10.000 ... 0.000 MHz is empty, reversed or not finite!"},
      {"DXQ-nan", "frequency range 10.000 ... nan MHz is empty, reversed or not finite!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");  // what an earlier case saved
    sim::Scenario scenario = Preset("dxq-3n");
    scenario.analyzer.model = c.model;
    StartBench(scenario);
    RecordingWindow window;
    Run(&window);
    const std::string console = Console();
    const std::string reason = std::string("Reason: the ") + c.problem + "\n";
    EXPECT_NE(console.find(std::string("The ") + c.problem + "\n"), std::string::npos) << console;
    EXPECT_EQ(window.errors.empty() ? "" : window.errors.back(), std::string("The ") + c.problem);
    // No acquisition step ran, yet the run still went through its finishing step, which leaves the
    // service level.
    EXPECT_EQ(console.find("Enable powermeter"), std::string::npos) << "no step run";
    EXPECT_TRUE(
        console.ends_with(reason + "==================================================\n\n\n"));
    EXPECT_TRUE(File("rep").ends_with(reason));
    EXPECT_EQ(File("log"), console.substr(console.find("Analyzer:  ")));
    EXPECT_TRUE(Points().empty());
    EXPECT_TRUE(bench_->analyzer().Eeproms().empty());
    EXPECT_FALSE(bench_->analyzer().InServiceLevel());
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// A failed oscillator calibration still prints its verdict and the DAC line: they reach the
// transcript and the report, which the finishing step closes.
TEST_F(AcquisitionTest, TheTranscriptOfAFailedOscillatorCalibrationIsTheConsole) {
  sim::Scenario scenario = Preset("dxq-3n");
  // A 0 answer to 2.3.12 fails the oscillator calibration, as in the failure table.
  scenario.analyzer.serviceFunctionAnswers["2.3.12"] = "0";
  StartBench(scenario);
  ShortSpan();
  RecordingWindow window;
  Run(&window);
  const std::string console = Console();
  // The DAC line, with value 0, still follows the FAILED verdict.
  EXPECT_NE(
      console.find("\t\t\t\t\t\t\tFAILED\n\nDAC tune value for TCXO frequency (0...255): 0\n\n"),
      std::string::npos)
      << console;
  EXPECT_EQ(File("log"), console.substr(console.find("Analyzer:  ")));
  EXPECT_NE(File("rep").find("\n\nTCXO_TUNE_DAC_VALUE  # DAC tune value for TCXO frequency "
                             "(0...255)\n 0 FAILED***       # value state\n"),
            std::string::npos);
  EXPECT_FALSE(output::WriteResultReport("x")) << "closed by the finishing step";
}

// DEVICE_SETTINGS tells the gradient limits that the points are judged by: a preselector analyzer
// is judged by +-160 dB/GHz whatever was given.
TEST_F(AcquisitionTest, DeviceSettingsShowTheGradientLimitsThatAreApplied) {
  const struct {
    const char* preset;
    const char* limits;
  } cases[] = {
      {"preselector",
       "       160.0       # Max. acceptable gradient (dB / GHz)\n"
       "      -160.0       # Min. acceptable gradient (dB / GHz)\n"},
      {"dxq-3n",
       "        45.0       # Max. acceptable gradient (dB / GHz)\n"
       "       -45.0       # Min. acceptable gradient (dB / GHz)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    NewProcess();
    env_.pieces.clear();
    std::filesystem::remove_all(folder_ / "eeprom");  // what an earlier case saved
    StartBench(Preset(c.preset));
    ShortSpan();
    GetRunOptions().stopFrequency = 1.05e9;
    const bool preselector = std::string(c.preset) == "preselector";
    // The preselector row is given ±1 dB/GHz yet its report must show ±160, while the DXQ-3N row's
    // ±45 appear as given.
    GetRunOptions().maxGradient = preselector ? 1.0 : 45.0;
    GetRunOptions().minGradient = preselector ? -1.0 : -45.0;
    Run();
    ASSERT_NE(Console().find(kFinished), std::string::npos);
    EXPECT_NE(File("rep").find(c.limits), std::string::npos) << File("rep").substr(0, 1500);
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

// On a terminal the operator sees how far the run is and how long it will take: one status line per
// point, counted over every path's points and timed on the run's own clock, with the prescribed
// waits counted as they pass. It never reaches the console's lines nor the transcript.
TEST_F(AcquisitionTest, TheStatusLineCountsEveryPointAndEstimatesTheTimeLeft) {
  for (const char* preset : {"dxq-3n", "dxq-18", "preselector", "preselector-fm"}) {
    SCOPED_TRACE(preset);
    NewProcess();
    env_.pieces.clear();
    // statusLines is cleared with the other records, since its size is compared with the point
    // count.
    env_.statusLines.clear();
    StartBench(Preset(preset));
    ShortSpan();
    Run();
    const int points = static_cast<int>(Points().size());
    ASSERT_EQ(env_.statusLines.size(), static_cast<std::size_t>(points)) << "one line per point";
    const std::string last = env_.statusLines.back();
    // The last line stands at 100% and counts the points of every path together.
    EXPECT_TRUE(last.starts_with("100% | ")) << last;
    EXPECT_NE(last.find(std::to_string(points) + " of " + std::to_string(points) + " points"),
              std::string::npos)
        << "the estimate is the sweep's own count: " << last;
    // With every point done, the estimate left is 0:00.
    EXPECT_TRUE(last.ends_with("about 0:00 left")) << last;
    // The status text never enters the console lines or the transcript.
    EXPECT_EQ(Console().find("points |"), std::string::npos);
    EXPECT_EQ(File("log").find("points |"), std::string::npos);
    bus::lan::LanCloseAll();
    bench_->Stop();
  }
}

TEST(ProgressText, TellsTheShareThePathAndTheTimeLeftAtTheRateSoFar) {
  acquisition::Progress progress{.done = 30,
                                 .total = 120,
                                 .path = 2,
                                 .frequency = 1.05e9,
                                 .elapsedMs = 60000,
                                 .remainingMs = -1};
  // At the rate so far, 60000 / 30 = 2000 ms per point, the 90 points left give 180000 ms, printed
  // as 3:00.
  progress.remainingMs =
      acquisition::RemainingMs(progress.done, progress.total, progress.elapsedMs);
  EXPECT_EQ(progress.remainingMs, 180000);
  // 30 of 120 is 25%, padded to three places; path 2 is shown as Byp 75, and 60000 ms as 1:00.
  EXPECT_EQ(acquisition::ProgressText(progress),
            " 25% | Byp 75 | 1050.000 MHz | 30 of 120 points | 1:00 gone | about 3:00 left");
  // With no total the share is 0% and, as remainingMs is -1, the time-left part is absent; 3723000
  // ms is 1 h 2 min 3 s, shown as 1:02:03.
  progress = {
      .done = 0, .total = 0, .path = 0, .frequency = 1e9, .elapsedMs = 3723000, .remainingMs = -1};
  EXPECT_EQ(acquisition::ProgressText(progress),
            "  0% | Byp 50 | 1000.000 MHz | 0 of 0 points | 1:02:03 gone");
  EXPECT_EQ(acquisition::RemainingMs(0, 10, 500), -1) << "no rate before the first point";
  EXPECT_EQ(acquisition::RemainingMs(12, 10, 500), 0) << "an estimate passed is no negative time";
}

}  // namespace
