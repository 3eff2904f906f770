/*
 * Checks the analyzer's model building and identification. The first fixture configures models
 * straight from identification texts and reads back limits, paths, ranges and the table ids of the
 * settings. The second scripts GPIB answers on the fake bus in the order Identify asks for them,
 * then inspects the printed warnings and the written commands. A further test identifies a
 * simulated analyzer over LAN several times to show that its limits stay the same. Every test
 * shares GetAnalyzer, so each one starts from a reset state.
 */
#include "instruments/analyzer_control.h"

#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/lan.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control_test_peer.h"
#include "platform/process_state.h"
#include "sim/simulated_bench.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"

namespace instruments {

namespace {

using Peer = AnalyzerControlTestPeer;

// Accepts null, so a missing list compares as an empty vector.
std::vector<int> TableIds(const SettingList* settings) {
  std::vector<int> ids;
  if (settings != nullptr) {
    for (const AttenuationSetting& s : *settings) ids.push_back(s.tableId);
  }
  return ids;
}

// Dereferences without a check, so callers must pass a list known to exist.
std::vector<double> Attenuations(const SettingList* settings) {
  std::vector<double> values;
  for (const AttenuationSetting& s : *settings) values.push_back(s.rfAttenuation);
  return values;
}

class AnalyzerModelTest : public ::testing::Test {
 protected:
  // Reset on both sides, so no test's ranges or preselector text reach the next one.
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }
  AnalyzerControl& analyzer_ = GetAnalyzer();
};

TEST_F(AnalyzerModelTest, Dxq3nMeasuresSeventeenSettingsUpTo60dB) {
  // The bound of 30 + 30 gives 13 preamp-off rows at 0..60, followed by four preamp-on rows at
  // 0..15, which makes 17 in all.
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005/003,2.40");
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 3e9);
  EXPECT_EQ(analyzer_.GetMinFrequency(), 1e7);
  EXPECT_EQ(analyzer_.GetAdditionalAttenuator().max, 30);
  ASSERT_EQ(analyzer_.GetPathCount(), 1u);
  ASSERT_EQ(analyzer_.GetRangeCount(0), 1u);
  EXPECT_EQ(analyzer_.GetRange(0, 0), (FrequencyRange{0, 6e9}));
  const SettingList* settings = analyzer_.GetSettings(0, 0);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(TableIds(settings),
            (std::vector<int>{22006, 22007, 22008, 22009, 22010, 22011, 22012, 22018, 22019, 22020,
                              22021, 22022, 22023, 22013, 22014, 22015, 22016}));
  EXPECT_EQ(Attenuations(settings),
            (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 0, 5, 10, 15}));
  // Rows 13 and later come from the preamp-on table, with a gain of 20.
  for (std::size_t k = 0; k < settings->size(); ++k) {
    const bool on = k >= 13;
    EXPECT_EQ((*settings)[k].preampOn, on ? 1u : 0u) << k;
    EXPECT_EQ((*settings)[k].preampGain, on ? 20.0 : 0.0) << k;
  }
  // The only path has one range, so range 1 lies beyond both the grid and the range list.
  EXPECT_EQ(analyzer_.GetSettings(1, 0), nullptr);
  EXPECT_EQ(analyzer_.GetRange(1, 0), (FrequencyRange{0, 0}));
}

TEST_F(AnalyzerModelTest, Dxq18HasThreeOverlappingRangesOfFifteenSettings) {
  // An additional attenuator of 20 gives a bound of 50, so each range has 11 off rows and 4 on
  // rows, each range with its own table ids.
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-18,100006,2.40");
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 1.8e10);
  EXPECT_EQ(analyzer_.GetAdditionalAttenuator().max, 20);
  ASSERT_EQ(analyzer_.GetRangeCount(0), 3u);
  EXPECT_EQ(analyzer_.GetRange(1, 0), (FrequencyRange{5.9e9, 9e9}));
  EXPECT_EQ(analyzer_.GetRange(2, 0), (FrequencyRange{8.9e9, 2e10}));
  EXPECT_EQ(TableIds(analyzer_.GetSettings(0, 0)),
            (std::vector<int>{22006, 22007, 22008, 22009, 22010, 22011, 22012, 22018, 22019, 22020,
                              22021, 22013, 22014, 22015, 22016}));
  EXPECT_EQ(TableIds(analyzer_.GetSettings(1, 0)),
            (std::vector<int>{22060, 22061, 22062, 22063, 22064, 22065, 22066, 22071, 22072, 22073,
                              22074, 22067, 22068, 22069, 22070}));
  EXPECT_EQ(TableIds(analyzer_.GetSettings(2, 0)),
            (std::vector<int>{22080, 22081, 22082, 22083, 22084, 22085, 22086, 22091, 22092, 22093,
                              22094, 22087, 22088, 22089, 22090}));
}

TEST_F(AnalyzerModelTest, OtherModelsMeasureUpTo30dBAndCaseDoesNotMatter) {
  // An additional attenuator of 0 leaves 0..30, which gives 7 off rows and 4 on rows.
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-7,1,2.40");
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 7e9);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(0, 0)),
            (std::vector<int>{22006, 22007, 22008, 22009, 22010, 22011, 22012, 22013, 22014, 22015,
                              22016}));
  // The lowercase model takes the 3N branch through the case-insensitive comparison.
  analyzer_.ConfigureModel("Kalvenhoff,dxq-3n,1,2.40");
  EXPECT_EQ(analyzer_.GetSettings(0, 0)->size(), 17u) << "treated as DXQ-3N";
}

TEST_F(AnalyzerModelTest, AnIdentificationWithoutCommasNamesEverything) {
  // Without commas, every field comes back as the whole text.
  analyzer_.ConfigureModel("DXQ-3N");
  EXPECT_EQ(analyzer_.GetModel(), "DXQ-3N");
  EXPECT_EQ(analyzer_.GetSerialNumber(), "DXQ-3N");
  EXPECT_EQ(analyzer_.GetFirmwareVersion(), "DXQ-3N");
  // With two commas the serial is field 2 with its slashes replaced, while the missing field 3
  // gives the whole text.
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100/005/3");
  EXPECT_EQ(analyzer_.GetSerialNumber(), "100_005_3");
  EXPECT_EQ(analyzer_.GetFirmwareVersion(), "Kalvenhoff,DXQ-3N,100/005/3");
}

TEST_F(AnalyzerModelTest, WithPreselectorFourPathsOfFixedTables) {
  // PRESEL:1234 has four characters after its colon, so it counts as reported. The hardware text
  // is empty, so the older filter ranges apply.
  Peer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-6,100007,2.40");
  ASSERT_EQ(analyzer_.GetPathCount(), 4u);
  EXPECT_EQ(analyzer_.GetRangeCount(0), 1u);
  EXPECT_EQ(analyzer_.GetRangeCount(1), 6u);
  // Paths 1 and 3 carry the same filter ranges; 1.14e8 and 1.02e8 are the older frontend's bounds.
  EXPECT_EQ(analyzer_.GetRange(0, 1), (FrequencyRange{1e5, 1.14e8}));
  EXPECT_EQ(analyzer_.GetRange(1, 3), (FrequencyRange{1.02e8, 2.56e8}));
  EXPECT_EQ(analyzer_.GetRange(5, 1), (FrequencyRange{2.494e9, 6e9}));

  // The preselector tables are taken whole, without the attenuator cut, so the bypass path has 18
  // rows.
  const SettingList* bypass = analyzer_.GetSettings(0, 0);
  ASSERT_NE(bypass, nullptr);
  EXPECT_EQ(TableIds(bypass),
            (std::vector<int>{26006, 26007, 26008, 26009, 26010, 26011, 26012, 26013, 26014, 26015,
                              26016, 26017, 26018, 26019, 26020, 26021, 26022, 26023}));
  EXPECT_EQ(Attenuations(bypass), (std::vector<double>{0, 5, 10, 15, 20, 25, 0, 5, 10, 15, 20, 25,
                                                       30, 35, 40, 45, 50, 55}));
  EXPECT_EQ((*bypass)[5].preampGain, 30.0);
  EXPECT_EQ((*bypass)[6].preampOn, 0u);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(0, 2)).front(), 26024);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(0, 2)).back(), 26041);

  const SettingList* filter = analyzer_.GetSettings(0, 1);
  EXPECT_EQ(TableIds(filter),
            (std::vector<int>{26042, 26043, 26044, 26045, 26046, 26047, 26048, 26049, 26050, 26051,
                              26052, 26053, 26054, 26055, 26056}));
  EXPECT_EQ(Attenuations(filter),
            (std::vector<double>{0, 5, 10, 0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
  EXPECT_EQ((*filter)[2].preampGain, 15.0);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(5, 1)).front(), 26192);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(5, 1)).back(), 26206);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(0, 3)).front(), 26057);
  EXPECT_EQ(TableIds(analyzer_.GetSettings(5, 3)).back(), 26221);
  // Every filter range of path 3 has its 15 settings.
  for (std::uint32_t range = 0; range < 6; ++range) {
    EXPECT_EQ(analyzer_.GetSettings(range, 3)->size(), 15u);
  }
}

// Whatever the preselector query answers, the paths, their ranges and the grid are the model's
// and agree with each other: every range of every path has its settings.
TEST_F(AnalyzerModelTest, ThePathsFollowTheModelWhateverPreselectorIsReported) {
  // Covers both fixed-path models, with and without a reported preselector, and one model with
  // preselector paths for contrast.
  const struct {
    const char* model;
    const char* preselectorInfo;
    bool preselector;
    std::vector<std::size_t> settings;  // per path and range, paths one after the other
  } cases[] = {
      {"DXQ-3N", "1:", false, {17}},
      {"DXQ-3N", "1:1166.6004.02 100520", false, {17}},
      {"dxq-18", "1:1166.6004.02 100520", false, {15, 15, 15}},
      {"DXQ-18", "1:", false, {15, 15, 15}},
      {"DXQ-6", "1:", false, {11}},
      {"DXQ-6",
       "1:1166.6004.02 100520",
       true,
       {18, 15, 15, 15, 15, 15, 15, 18, 15, 15, 15, 15, 15, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " reporting '" + c.preselectorInfo + "'");
    // Reset inside the loop, so no case's preselector text carries over to the next case.
    ResetAnalyzer();
    Peer::SetPreselectorInfo(analyzer_, c.preselectorInfo);
    analyzer_.ConfigureModel(std::string("Kalvenhoff,") + c.model + ",100007,2.40");
    EXPECT_EQ(analyzer_.HasPreselector(), c.preselector);
    EXPECT_EQ(analyzer_.GetPathCount(), c.preselector ? 4u : 1u);
    std::vector<std::size_t> settings;
    for (std::uint32_t path = 0; path < analyzer_.GetPathCount(); ++path) {
      for (std::uint32_t range = 0; range < analyzer_.GetRangeCount(path); ++range) {
        const SettingList* list = analyzer_.GetSettings(range, path);
        settings.push_back(list != nullptr ? list->size() : 0);
      }
      // One past the last range must give no settings, so the grid and the range list end
      // together.
      EXPECT_EQ(analyzer_.GetSettings(analyzer_.GetRangeCount(path), path), nullptr);
    }
    EXPECT_EQ(settings, c.settings);
    EXPECT_EQ(analyzer_.GetSettings(0, analyzer_.GetPathCount()), nullptr) << "no further path";
  }
}

TEST_F(AnalyzerModelTest, TheNewerFrontendNarrowsTheFirstFilterRanges) {
  // The preselector must be reported here, or the filter paths and their ranges would not be
  // built.
  Peer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
  // The fifth number after the material number is 5, which counts as the newer frontend.
  Peer::SetHardwareInfo(analyzer_, "FRONTEND 123456|6284.7000|02|01|05|00");
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-6,100007,2.40");
  EXPECT_EQ(analyzer_.GetRange(0, 1), (FrequencyRange{1e5, 7.71e7}));
  EXPECT_EQ(analyzer_.GetRange(1, 1), (FrequencyRange{7.4e7, 2.56e8}));
}

TEST_F(AnalyzerModelTest, HardwareFacts) {
  // x:12 has only two characters after its colon, one too few, while :123 counts even with nothing
  // before the colon.
  const struct {
    const char* preselectorInfo;
    bool preselector;
  } preselectors[] = {{"", false},     {"ABC", false}, {"A:BC", false},
                      {"A:BCD", true}, {":123", true}, {"x:12", false}};
  for (const auto& c : preselectors) {
    Peer::SetPreselectorInfo(analyzer_, c.preselectorInfo);
    EXPECT_EQ(analyzer_.HasPreselector(), c.preselector) << c.preselectorInfo;
  }

  // The third text yields only four numbers, so it is the older frontend. The fifth text lacks the
  // |03 that HasExtensionBoard searches for.
  const struct {
    const char* hardware;
    bool newFrontend, fm, extension;
  } hardware[] = {
      {"FRONTEND|6284.7000|02|01|05|00", true, false, false},
      {"FRONTEND|6284.7000|02|01|04|00", false, false, false},
      {"6284.7000|02|01", false, false, false},  // fewer fields than the test reads
      {"6284.7100|01|6284.7175|03", false, true, true},
      {"6284.7175|02", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : hardware) {
    Peer::SetHardwareInfo(analyzer_, c.hardware);
    EXPECT_EQ(analyzer_.IsNewFrontendHardware(), c.newFrontend) << c.hardware;
    EXPECT_EQ(analyzer_.HasFmFrontend(), c.fm) << c.hardware;
    EXPECT_EQ(analyzer_.HasExtensionBoard(), c.extension) << c.hardware;
  }
}

// Identification over the bus (the fake GPIB library), answers scripted in the order asked.
class AnalyzerIdentifyTest : public testing_support::FakeBusTest {
 protected:
  void SetUp() override {
    FakeBusTest::SetUp();
    // The fake is reset after Connect, so the scripting starts after the connection.
    analyzer_.Connect();
    gpib_.Reset();
  }
  void TearDown() override { FakeBusTest::TearDown(); }
  void ScriptAnswers(const std::string& identification, const std::string& hardware,
                     const std::string& preselector) {
    // Answers go in the order Identify reads them: identification, options, hardware text,
    // preselector answer, then the range list only when the preselector text has no colon, and
    // finally the three limit records of steps 6 to 8. Steps that only write take no answer.
    for (const std::string& answer :
         {identification, std::string("B4,B9"), hardware, preselector}) {
      gpib_.AddResponse(answer + "\n");
    }
    if (preselector.find(':') == std::string::npos) {
      gpib_.AddResponse("0.1.0.000.6000000000.000.250000000.000\n");
    }
    gpib_.AddResponse("0.30.000.0.000.0.000.0.000.5.000\n");
    gpib_.AddResponse("0.30.000.0.000.0.000.0.000.5.000\n");
    gpib_.AddResponse("0.20.000.\n");
  }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
  AnalyzerControl& analyzer_ = GetAnalyzer();
};

TEST_F(AnalyzerIdentifyTest, ReadsIdentityLimitsAndRanges) {
  // "0.none" has no colon, so there is no preselector and the range list is read. Its extension of
  // 2.5e8 raises the maximum to 3.25e9, and the firmware starts with 2.40, so no warning is
  // printed.
  ScriptAnswers("Kalvenhoff,DXQ-18,100005/003,2.40.07",
                "BOARD X|FRONTEND 654321|6284.7000|02|01|05|00", "0.none");
  ASSERT_TRUE(analyzer_.Identify(false));
  EXPECT_EQ(analyzer_.GetModel(), "DXQ-18");
  EXPECT_EQ(analyzer_.GetSerialNumber(), "100005_003");
  EXPECT_EQ(analyzer_.GetFirmwareVersion(), "2.40.07");
  EXPECT_EQ(analyzer_.GetFrontendSerial(), "654321");
  EXPECT_FALSE(analyzer_.HasPreselector());
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 3e9 + 2.5e8) << "3 GHz plus the frequency extension";
  EXPECT_EQ(analyzer_.GetRange(0, 0), (FrequencyRange{0, 6e9}));
  EXPECT_EQ(analyzer_.GetAttenuator().max, 30);
  EXPECT_EQ(analyzer_.GetAttenuator().step, 5);
  EXPECT_EQ(analyzer_.GetMaxPreampAttenuation(), 20);
  EXPECT_EQ(env_.Text(), "") << "a known analyzer with the expected firmware: no warning";
}

TEST_F(AnalyzerIdentifyTest, WarnsOfAnotherFamilyAndOtherFirmwareUnlessQuiet) {
  // A family other than the two known ones, with firmware 3.10, gives both warnings and leaves the
  // limits untouched.
  ScriptAnswers("Other,SA-9,1,3.10", "FRONTEND 654321", "0.none");
  ASSERT_TRUE(analyzer_.Identify(false));
  EXPECT_EQ(env_.Text(),
            "Warning! Analyzer (DXQ) not found, will use default values.\n\n"
            "Warning! Firmware and software version don't match!\n"
            "Firmware: 3.10\nSoftware: WQT_2.40_00\n\n");
  EXPECT_EQ(env_.pieces.front().attribute, 14);
  EXPECT_EQ(analyzer_.GetMinFrequency(), 1e7);
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 3e9) << "defaults kept";

  // All answers were consumed, so they are scripted again for the quiet run.
  env_.pieces.clear();
  ScriptAnswers("Other,SA-9,1,3.10", "FRONTEND 654321", "0.none");
  ASSERT_TRUE(analyzer_.Identify(true));
  EXPECT_EQ(env_.Text(), "");
}

// A model without preselector paths that reports a preselector is identified as the model it is:
// its range list is read, and the operator is told the report is ignored.
// Answers in the order asked: the range list follows the preselector query.
void ScriptDxq18ReportingAPreselector(testing_support::FakeGpibControl& gpib) {
  // The preselector answer passes ReportsPreselector, yet the model has fixed paths, so step 9
  // still reads the range list, whose extension makes the maximum 1.8e10.
  for (const char* answer :
       {"Kalvenhoff,DXQ-18,101877,2.40", "B4,B9", "FRONTEND 654321", "1:1166.6004.02 100520",
        "0.1.0.000.6000000000.000.15000000000.000", "0.30.000.0.000.0.000.0.000.5.000",
        "0.30.000.0.000.0.000.0.000.5.000", "0.20.000."}) {
    gpib.AddResponse(std::string(answer) + "\n");
  }
}

TEST_F(AnalyzerIdentifyTest, APreselectorTheModelCannotHaveIsToldAndIgnored) {
  ScriptDxq18ReportingAPreselector(gpib_);
  ASSERT_TRUE(analyzer_.Identify(false));
  EXPECT_FALSE(analyzer_.HasPreselector());
  EXPECT_EQ(analyzer_.GetMaxFrequency(), 1.8e10) << "the range list with its extension was read";
  EXPECT_EQ(analyzer_.GetAttenuator().max, 30);
  EXPECT_EQ(analyzer_.GetMaxPreampAttenuation(), 20);
  EXPECT_EQ(env_.Text(),
            "Warning! The DXQ-18 has no preselector paths; the preselector it reports is "
            "ignored.\n\n");
  EXPECT_EQ(env_.pieces.front().attribute, 14);

  env_.pieces.clear();
  ScriptDxq18ReportingAPreselector(gpib_);
  ASSERT_TRUE(analyzer_.Identify(true));
  EXPECT_EQ(env_.Text(), "") << "quiet";
}

TEST_F(AnalyzerIdentifyTest, SendsTheServicePasswordsButNeverShowsThem) {
  analyzer_.SetServicePasswords({"11112222", "33334444"});
  ScriptAnswers("Kalvenhoff,DXQ-3N,100005,2.40", "FRONTEND 654321", "0.none");
  ASSERT_TRUE(analyzer_.Identify(false));
  // Identify itself sends only the second password (step 3), so step 2 is called here to send the
  // first.
  analyzer_.ExecuteSetupStep(2);
  std::string written;
  for (const std::string& call : gpib_.Calls()) written += call + "\n";
  EXPECT_NE(written.find("SYST:PASS '33334444'"), std::string::npos);
  EXPECT_NE(written.find("SYST:PASS '11112222'"), std::string::npos);
  // No part of either password may reach the console output.
  EXPECT_EQ(env_.Text().find("3333"), std::string::npos);
}

TEST_F(AnalyzerIdentifyTest, FailsWhenTheIdentificationQueryFails) {
  // The fake fails the read, so the error word set in step 4 makes Identify return false before
  // anything else is asked.
  gpib_.Fail("ibrd", 6);
  EXPECT_FALSE(analyzer_.Identify(false));
}

// Identification of the simulated DXQ-18 over VXI-11, repeated as the parameters dialog's scans
// and the runs of one window repeat it: the same analyzer always has the same limits.
TEST(AnalyzerIdentifyOnTheBench, IdentifyingTheSameAnalyzerAgainChangesNoLimit) {
  testing_support::RecordingEnv env;
  platform::ScopedEnv scoped(env);
  // This test has no fixture, so the bus and the analyzer are reset by hand.
  bus::ResetBusState();
  ResetAnalyzer();
  sim::SimulatedBench bench(*sim::PresetScenario("dxq-18"), {});
  std::string error;
  ASSERT_TRUE(bench.Start(&error)) << error;
  AnalyzerControl& analyzer = GetAnalyzer();
  analyzer.SetAddress("device://lan/127.0.0.1:" + std::to_string(bench.analyzerPort()), "");
  analyzer.Connect();

  struct Limits {
    double min = 0.0;
    double max = 0.0;
    std::vector<FrequencyRange> ranges;
    bool operator==(const Limits&) const = default;
  };
  // Collects the frequency limits and the first path's ranges after a quiet identification.
  const auto identify = [&analyzer] {
    EXPECT_TRUE(analyzer.Identify(true));
    Limits limits{analyzer.GetMinFrequency(), analyzer.GetMaxFrequency(), {}};
    for (std::uint32_t r = 0; r < analyzer.GetRangeCount(0); ++r) {
      limits.ranges.push_back(analyzer.GetRange(r, 0));
    }
    return limits;
  };
  const Limits first = identify();
  EXPECT_EQ(first.max, 1.8e10) << "the 18 GHz model with its frequency extension";
  EXPECT_EQ(identify(), first) << "a second scan";
  // ConfigureModel sets the maximum from the model text, and the next Identify again starts from
  // the unextended base and reaches the same value.
  analyzer.ConfigureModel(analyzer.GetIdentification());  // as a run does
  EXPECT_EQ(identify(), first) << "the scan of the next run";

  // The LAN connections are closed before the simulated bench stops.
  bus::lan::LanCloseAll();
  bench.Stop();
  ResetAnalyzer();
  bus::ResetBusState();
}

TEST(PrintScanBanner, PrintsTheBannerForCommandOneOnly) {
  testing_support::RecordingEnv env;
  platform::ScopedEnv scoped(env);
  AnalyzerControl::PrintScanBanner(1);
  // Any command other than 1 prints only the unknown-command line.
  AnalyzerControl::PrintScanBanner(2);
  EXPECT_EQ(env.Text(),
            "====================\nScanning for devices\n====================\n\n\ncmd unknown\n");
}

}  // namespace
}  // namespace instruments
