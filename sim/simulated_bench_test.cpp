// The simulated bench end to end: the program's own instrument code (DeviceControl,
// AnalyzerControl, GeneratorControl, FrequencySweep) over the real VXI-11 transport on loopback,
// and over GPIB and VISA through the fake libraries' simulation mode.
#include "sim/simulated_bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bus/bus.h"
#include "bus/lan.h"
#include "instruments/analyzer_control.h"
#include "instruments/frequency_sweep.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"
#include "platform/process_state.h"
#include "tests/support/environment.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"
#include "tests/support/text_file.h"

namespace sim {
namespace {

// A file or folder of this test process alone: runs of the suite in other build folders may share
// the temporary folder.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
}

using instruments::AnalyzerControl;
using instruments::GeneratorControl;
using instruments::GetAnalyzer;
using instruments::GetGenerator;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string LanAddress(std::uint16_t port) {
  return "device://lan/127.0.0.1:" + std::to_string(port);
}

class SimulatedBenchTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override {
    GetAnalyzer().Disconnect();
    GetGenerator().Disconnect();
    bus::lan::LanCloseAll();
    bench_.reset();
    platform::ResetProcessState();
  }

  void StartBench(const Scenario& scenario, BenchOptions options = {}) {
    bench_ = std::make_unique<SimulatedBench>(scenario, std::move(options));
    std::string error;
    ASSERT_TRUE(bench_->Start(&error)) << error;
  }
  void ConnectBoth() {
    AnalyzerControl& analyzer = GetAnalyzer();
    analyzer.SetAddress(LanAddress(bench_->analyzerPort()), "");
    analyzer.Connect();
    GeneratorControl& generator = GetGenerator();
    generator.SetAddress(LanAddress(bench_->generatorPort()), "");
    generator.Connect();
  }
  // A service function as the acquisition asks it; its answer without the line feed.
  static std::string Function(const std::string& function) {
    GetAnalyzer().SendCommand("diag:serv:sfun? '" + function + "'");
    return GetAnalyzer().ReadResponse(instruments::DeviceControl::kResponseSize, true);
  }
  static void EnterServiceLevel() {
    GetAnalyzer().SendCommand("SYST:PASS '" + GetAnalyzer().GetServicePasswords().first + "'");
  }
  // The generator where the sweep puts it for a point.
  static void Tune(double frequency, double level) {
    GeneratorControl& generator = GetGenerator();
    generator.SetFrequency(std::floor(std::max(frequency, 5e5) / 1e4) * 1e4);
    generator.SendFrequency();
    generator.SetLevel(level);
    generator.SendLevel();
  }
  // Neither instrument saw a command or query that it did not take.
  void ExpectNoErrors() {
    EXPECT_TRUE(bench_->analyzer().Errors().empty()) << bench_->analyzer().Errors().front();
    EXPECT_TRUE(bench_->generator().Errors().empty()) << bench_->generator().Errors().front();
  }

  std::unique_ptr<SimulatedBench> bench_;
};

// Identification of both instruments on every preset, read exactly as the program reads it.
TEST_F(SimulatedBenchTest, IdentifyOnEveryPreset) {
  for (const std::string& preset : PresetNames()) {
    SCOPED_TRACE(preset);
    const Scenario scenario = *PresetScenario(preset);
    const std::string log = TempPath("identify_") + preset + ".log";
    BenchOptions options;
    options.logPath = log;
    StartBench(scenario, options);
    ConnectBoth();
    GeneratorControl& generator = GetGenerator();
    AnalyzerControl& analyzer = GetAnalyzer();
    ASSERT_TRUE(generator.Identify());
    ASSERT_TRUE(analyzer.Identify(true));

    EXPECT_EQ(generator.GetModel(), scenario.generator.model);
    EXPECT_EQ(generator.GetMaxFrequency(), bench_->generator().maxFrequency());
    EXPECT_EQ(analyzer.GetModel(), scenario.analyzer.model);
    std::string serial = scenario.analyzer.serialNumber;
    std::replace(serial.begin(), serial.end(), '/', '_');
    EXPECT_EQ(analyzer.GetSerialNumber(), serial);
    EXPECT_EQ(analyzer.GetFirmwareVersion(), "2.40");
    EXPECT_EQ(analyzer.GetFrontendSerial(), scenario.analyzer.frontendSerial);
    EXPECT_EQ(analyzer.HasPreselector(), scenario.analyzer.preselector);
    EXPECT_EQ(analyzer.IsNewFrontendHardware(), scenario.analyzer.newFrontend);
    EXPECT_EQ(analyzer.HasFmFrontend(), scenario.analyzer.fmFrontend);
    EXPECT_EQ(analyzer.HasExtensionBoard(), scenario.analyzer.extensionBoard);
    EXPECT_EQ(analyzer.GetAttenuator().max, 30.0);
    EXPECT_EQ(analyzer.GetAttenuator().step, 5.0);
    EXPECT_EQ(analyzer.GetMaxPreampAttenuation(), 20.0);
    // Without preselector the ranges come from the analyzer's list.
    EXPECT_EQ(analyzer.GetPathCount(), scenario.analyzer.preselector ? 0u : 1u);
    if (preset == "dxq-18") {
      EXPECT_EQ(analyzer.GetRangeCount(0), 3u);
      EXPECT_EQ(analyzer.GetRange(2, 0), (instruments::FrequencyRange{8.9e9, 2e10}));
      EXPECT_EQ(analyzer.GetMaxFrequency(), 1.8e10);
    }

    // Every correction table of the program's grid is one the analyzer keeps.
    analyzer.ConfigureModel(analyzer.GetIdentification());
    for (std::uint32_t path = 0; path < analyzer.GetPathCount(); ++path) {
      for (std::uint32_t range = 0; range < analyzer.GetRangeCount(path); ++range) {
        for (const instruments::AttenuationSetting& setting : *analyzer.GetSettings(range, path)) {
          int tablePath = -1;
          int tableRange = -1;
          EXPECT_NE(bench_->analyzer().layout().FindTable(setting.tableId, &tablePath, &tableRange),
                    nullptr)
              << setting.tableId;
          EXPECT_EQ(tablePath, static_cast<int>(path)) << setting.tableId;
          EXPECT_EQ(tableRange, static_cast<int>(range)) << setting.tableId;
        }
      }
    }
    ExpectNoErrors();

    // A text file, with the system's line ends.
    const std::string messages = ReadFile(log);
    using testing_support::AsTextFile;
    EXPECT_NE(messages.find(AsTextFile("analyzer <- *ESE 60;*SRE 48;*IDN?\n")), std::string::npos);
    EXPECT_NE(messages.find("analyzer -> " + scenario.analyzer.manufacturer + "," +
                            scenario.analyzer.model + ","),
              std::string::npos);
    EXPECT_NE(
        messages.find(AsTextFile("analyzer <- *CLS;*ESE 61;*SRE 48;SYST:PASS '********';*OPC\n")),
        std::string::npos);
    EXPECT_NE(messages.find(AsTextFile("generator <- *RST;*CLS\n")), std::string::npos);
    EXPECT_EQ(messages.find(analyzer.GetServicePasswords().second), std::string::npos);
    TearDown();
    std::remove(log.c_str());
  }
}

// The service level through the protocol: refused before the password (no answer: the read times
// out), granted after it, gone after SYST:PASS:RESET.
TEST_F(SimulatedBenchTest, ServiceLevelThroughTheProtocol) {
  StartBench(*PresetScenario("dxq-3n"));
  ConnectBoth();
  bus::BusSetTimeout(GetAnalyzer().GetHandle(), bus::kTimeout1s);
  EXPECT_EQ(Function("2.0.5.0"), "");
  // Refused with an execution error: the program sees that no answer is coming and waits for none.
  EXPECT_EQ(bus::GetStatusWords().ibsta & (bus::kErr | bus::kTimo), bus::kErr);
  EXPECT_EQ(GetAnalyzer().LastEventStatus() & 0x10, 0x10);
  EnterServiceLevel();
  EXPECT_EQ(Function("2.0.5.0"), "1");
  EXPECT_EQ(bus::GetStatusWords().iberr, 0);
  GetAnalyzer().SendCommand("SYST:PASS:RESET");
  EXPECT_EQ(Function("2.0.5.0"), "");
  EXPECT_FALSE(bench_->analyzer().InServiceLevel());
}

// The analyzer measures what the generator really puts out.
TEST_F(SimulatedBenchTest, MeasurementNeedsTheGeneratorsSignal) {
  StartBench(*PresetScenario("dxq-3n"));
  ConnectBoth();
  EnterServiceLevel();
  ASSERT_EQ(Function("2.0.5.0"), "1");
  Tune(1e9, -20.0);
  GetGenerator().RfOff();
  EXPECT_EQ(Function("2.0.5.2.1000"), "0");
  GetGenerator().RfOn();
  EXPECT_EQ(Function("2.0.5.2.1100"), "0");  // the generator is at 1 GHz
  EXPECT_EQ(Function("2.0.5.2.1000"), "1");
  const double value = platform::TextToDouble(Function("3.0.4.22006.21").c_str());
  EXPECT_GT(value, -10.0);
  EXPECT_LT(value, 30.0);
  ExpectNoErrors();
}

// Sweeps as the acquisition does (the program's FrequencySweep, its point numbers and its
// settings) and reads every value back; the EEPROM file then holds exactly the values read.
TEST_F(SimulatedBenchTest, SweepReadBackAndEepromFile) {
  const struct {
    const char* preset;
    std::uint32_t path;
    double start;
    double stop;
    bool olderFrontend;
  } cases[] = {
      {"dxq-18", 0, 5.5e9, 9.5e9, false},  // both overlaps of the three ranges
      {"preselector", 1, 1e5, 3e8, true},  // the filter path's band switching
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const std::string directory = TempPath("sweep_state_") + c.preset;
    std::filesystem::remove_all(directory);
    Scenario scenario = *PresetScenario(c.preset);
    scenario.analyzer.newFrontend = !c.olderFrontend;
    BenchOptions options;
    options.stateDirectory = directory;
    StartBench(scenario, options);
    ConnectBoth();
    EnterServiceLevel();
    AnalyzerControl& analyzer = GetAnalyzer();
    ASSERT_TRUE(analyzer.Identify(true));
    analyzer.ConfigureModel(analyzer.GetIdentification());
    ASSERT_EQ(Function("2.0.5.0"), "1");
    GetGenerator().RfOn();

    static constexpr const char* kMain[] = {"2.0.5.2.%.0f", "2.0.5.8.%.0f"};
    static constexpr double kUnit[] = {1e6, 1e4};
    const double level = c.path == 0 ? -20.0 : -30.0;
    instruments::FrequencySweep sweep(analyzer);
    sweep.SetStart(c.start);
    sweep.SetStop(c.stop);
    if (c.path == 1) analyzer.SelectPreselectorBand(1);
    std::map<std::pair<int, int>, double> read;
    int points = 0;
    for (double f = c.start; f != instruments::kSweepDone; f = sweep.Next(c.path)) {
      const double measured = std::max(f, 5e5);
      Tune(measured, level);
      ASSERT_EQ(Function(platform::FormatText(kMain[c.path], measured / kUnit[c.path])), "1") << f;
      const int range = sweep.FindRange(instruments::RoundDownTo10kHz(f), c.path);
      const int point = sweep.PointIndex(f, c.path);
      for (const instruments::AttenuationSetting& setting : *analyzer.GetSettings(range, c.path)) {
        const std::string answer =
            Function(platform::FormatText("3.0.4.%i.%i", setting.tableId, point));
        const double value = platform::TextToDouble(answer.c_str());
        EXPECT_NE(answer, "0.000")
            << "never measured: table " << setting.tableId << " point " << point;
        EXPECT_GE(value, -10.0);
        EXPECT_LE(value, 30.0);
        read[{setting.tableId, point}] = value;
      }
      ++points;
    }
    EXPECT_GT(points, 10);
    ASSERT_EQ(Function("3.3.1"), "1");
    ASSERT_EQ(Function("3.14.1"), scenario.analyzer.preselector ? "1" : "0");
    ExpectNoErrors();

    EepromImage image;
    std::string error;
    ASSERT_TRUE(LoadEepromImage(directory, scenario.analyzer.serialNumber, &image, &error))
        << error;
    for (const auto& [key, value] : read) {
      const std::string module = IsFilterPathTable(key.first) ? "preselector" : "frontend";
      EXPECT_EQ(image[module].corrections[key.first][key.second], value)
          << key.first << "/" << key.second;
    }
    TearDown();
  }
}

// The state file is replaced by a rename: a reader never sees half a file, and a link to the old
// file keeps the old contents whole.
TEST_F(SimulatedBenchTest, EepromFileIsReplacedAtomically) {
  const std::string directory = TempPath("atomic_state");
  std::filesystem::remove_all(directory);
  const Scenario scenario = *PresetScenario("dxq-3n");
  BenchOptions options;
  options.stateDirectory = directory;
  StartBench(scenario, options);
  ConnectBoth();
  EnterServiceLevel();
  ASSERT_EQ(Function("2.0.5.0"), "1");
  GetGenerator().RfOn();
  Tune(1e9, -20.0);
  ASSERT_EQ(Function("2.0.5.2.1000"), "1");
  ASSERT_EQ(Function("3.3.1"), "1");
  const std::string path = directory + "/" + StateFileName(scenario.analyzer.serialNumber);
  const std::string link = directory + "/before.json";
  std::error_code linked;
  std::filesystem::create_hard_link(path, link, linked);
  ASSERT_FALSE(linked) << linked.message();
  const std::string before = ReadFile(path);

  Tune(2e9, -20.0);
  ASSERT_EQ(Function("2.0.5.2.2000"), "1");
  ASSERT_EQ(Function("3.3.1"), "1");
  EXPECT_EQ(ReadFile(link), before);
  EXPECT_NE(ReadFile(path), before);
  EXPECT_NE(ReadFile(path).find("\"41\""), std::string::npos);  // 2 GHz is point 41
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::filesystem::remove_all(directory);
}

// A link that closes or falls silent after some messages: the client sees an error, never a hang.
// A silent link times out once and does not answer the clear nor a fresh link either; the analyzer
// then counts as gone, so the rest of the command, and every later one, fails at once.
TEST_F(SimulatedBenchTest, LinkFaultsReachTheClientAsErrorsAndTimeouts) {
  const struct {
    const char* name;
    LinkFaults link;
    std::int32_t bits;
  } cases[] = {
      {"close", {.closeAfterMessages = 3}, bus::kErr},
      {"silent", {.silentAfterMessages = 3}, bus::kErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario = *PresetScenario("dxq-3n");
    scenario.analyzer.link = c.link;
    StartBench(scenario);
    ConnectBoth();  // message 1: the reset
    AnalyzerControl& analyzer = GetAnalyzer();
    bus::BusSetTimeout(analyzer.GetHandle(), bus::kTimeout1s);
    analyzer.SendCommand("*IDN?");  // message 2
    EXPECT_EQ(analyzer.ReadResponse(1024, true).rfind("Kalvenhoff,DXQ-3N", 0), 0u);
    testing_support::RecordingEnv env;
    platform::ScopedEnv scoped(env);
    analyzer.SendCommand("*IDN?");  // message 3 reaches it; what follows does not
    EXPECT_EQ(bus::GetStatusWords().ibsta & c.bits, c.bits);
    EXPECT_NE(bus::GetStatusWords().iberr, 0);
    EXPECT_TRUE(bus::BusInstrumentGone(analyzer.GetHandle()));
    // The time-out with its grace, then the clear and the fresh link, three seconds each with
    // theirs.
    EXPECT_LE(env.ElapsedMs(), 1500 + 2 * 3500);
    const std::int64_t gone = env.ElapsedMs();
    analyzer.SendCommand("*IDN?");
    EXPECT_EQ(analyzer.ReadResponse(1024, true), "");
    EXPECT_EQ(env.ElapsedMs(), gone) << "a gone instrument costs no more time";
    TearDown();
  }
}

// The fake GPIB and VISA libraries in simulation mode carry the same conversation to the bench.
class SimulatedBenchOverFakeBusTest : public testing_support::FakeBusTest {
 protected:
  void TearDown() override {
    GetAnalyzer().Disconnect();
    testing_support::UnsetEnvironment("DXQ_FAKE_GPIB_BENCH");
    testing_support::UnsetEnvironment("DXQ_FAKE_VISA_BENCH");
    gpib_.Reset();
    visa_.Reset();
    FakeBusTest::TearDown();
    instruments::ResetAnalyzer();
  }
};

TEST_F(SimulatedBenchOverFakeBusTest, IdentifyOverGpibAndVisa) {
  const Scenario scenario = *PresetScenario("dxq-18");
  SimulatedBench bench(scenario, {});
  std::string error;
  ASSERT_TRUE(bench.Start(&error)) << error;
  const std::string where = "127.0.0.1:" + std::to_string(bench.analyzerPort());
  testing_support::SetEnvironment("DXQ_FAKE_GPIB_BENCH", ("20=" + where).c_str());
  testing_support::SetEnvironment("DXQ_FAKE_VISA_BENCH", ("GPIB0::20::INSTR=" + where).c_str());
  gpib_.Reset();  // the libraries read their routes anew
  visa_.Reset();

  const struct {
    const char* address;
    const char* gpibAddress;
  } buses[] = {{"device://iec/dev1", "20"}, {"device://visa/GPIB0::20::INSTR", ""}};
  for (const auto& bus : buses) {
    SCOPED_TRACE(bus.address);
    instruments::ResetAnalyzer();
    AnalyzerControl& analyzer = GetAnalyzer();
    analyzer.SetAddress(bus.address, bus.gpibAddress);
    analyzer.Connect();
    ASSERT_TRUE(analyzer.Identify(true));
    EXPECT_EQ(analyzer.GetModel(), "DXQ-18");
    EXPECT_EQ(analyzer.GetRangeCount(0), 3u);
    EXPECT_TRUE(bench.analyzer().Errors().empty());
    analyzer.Disconnect();
  }
  // The calls are still recorded as ever.
  bool identified = false;
  for (const std::string& call : gpib_.Calls())
    identified = identified || call.find("*IDN?") != std::string::npos;
  EXPECT_TRUE(identified);
}

}  // namespace
}  // namespace sim
