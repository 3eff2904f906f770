#include "sim/simulated_analyzer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "instruments/analyzer_control.h"
#include "platform/number_text.h"

namespace sim {
namespace {

// A file or folder of this test process alone: runs of the suite in other build folders may share
// the temporary folder.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
}

// The analyzer and the generator's output on one bench, spoken to as the program speaks.
class AnalyzerTest : public testing::Test {
 protected:
  void Make(const AnalyzerScenario& scenario, std::string stateDirectory = {}) {
    analyzer_ =
        std::make_unique<SimulatedAnalyzer>(scenario, bench_, nullptr, std::move(stateDirectory));
  }
  void MakePreset(const char* name) { Make(PresetScenario(name)->analyzer); }
  // A query with the program's handshake; its answer without the line feed ("" for none).
  std::string Ask(const std::string& query) {
    analyzer_->Receive("*ESE 60;*SRE 48;" + query + "\n");
    std::string answer = analyzer_->TakeOutput();
    if (!answer.empty()) answer.pop_back();
    return answer;
  }
  std::string Function(const std::string& function) {
    return Ask("diag:serv:sfun? '" + function + "'");
  }
  void Command(const std::string& command) {
    analyzer_->Receive("*CLS;*ESE 61;*SRE 48;" + command + ";*OPC\n");
  }
  void EnterServiceLevel() { Command("SYST:PASS '" + instruments::ServicePasswords{}.first + "'"); }
  // The generator's output as the generator would set it.
  void Generator(double frequency, double level, bool rfOn) {
    bench_.SetFrequency(frequency);
    bench_.SetLevel(level);
    bench_.SetRf(rfOn);
  }
  double Value(int table, int point) {
    return platform::TextToDouble(
        Function(platform::FormatText("3.0.4.%d.%d", table, point)).c_str());
  }

  Bench bench_;
  std::unique_ptr<SimulatedAnalyzer> analyzer_;
};

TEST_F(AnalyzerTest, ServiceFunctionsNeedTheServiceLevel) {
  MakePreset("dxq-3n");
  const instruments::ServicePasswords passwords;
  // Refused as a protected command: an execution error, no answer at all.
  EXPECT_EQ(Function("2.0.5.0"), "");
  EXPECT_EQ(analyzer_->EventStatusRegister() & bus::kEventExecutionError,
            bus::kEventExecutionError);
  EXPECT_EQ(Ask("SYST:ERR?"), "-203,\"Command protected;service level required\"");
  // The hardware information is no service function.
  EXPECT_NE(Ask("diag:serv:hwin?").find("FRONTEND 100345"), std::string::npos);

  Command("SYST:PASS 'wrong'");
  EXPECT_FALSE(analyzer_->InServiceLevel());
  EXPECT_EQ(Ask("SYST:ERR?"), "-224,\"Illegal parameter value;password\"");
  for (const std::string& password : {passwords.first, passwords.second}) {
    Command("SYST:PASS '" + password + "'");
    EXPECT_TRUE(analyzer_->InServiceLevel());
    analyzer_->Receive("*RST;*CLS");
    analyzer_->Receive("MMEMory:LOAD:AUTO 1,'FACTORY'");
    EXPECT_TRUE(analyzer_->InServiceLevel()) << "a reset keeps the service level";
    EXPECT_EQ(Function("2.0.5.0"), "1");
    Command("SYST:PASS:RESET");
    EXPECT_FALSE(analyzer_->InServiceLevel());
    EXPECT_EQ(Function("2.0.5.0"), "");
  }
}

TEST_F(AnalyzerTest, ScenarioPasswordsReplaceTheBuiltInOnes) {
  AnalyzerScenario scenario;
  scenario.firstPassword = "11112222";
  Make(scenario);
  EnterServiceLevel();
  EXPECT_FALSE(analyzer_->InServiceLevel());
  Command("SYST:PASS '11112222'");
  EXPECT_TRUE(analyzer_->InServiceLevel());
}

TEST_F(AnalyzerTest, LogShowsNoPassword) {
  const std::string path = TempPath("analyzer_masking.log");
  {
    MessageLog log(path);
    SimulatedAnalyzer analyzer(AnalyzerScenario{}, bench_, &log);
    analyzer.Receive("*CLS;*ESE 61;*SRE 48;SYST:PASS '58190264';*OPC\n");
    analyzer.Receive("syst:password:cenable \"secret;x\"");
    analyzer.Receive("SYST:PASS:RESET");
  }
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char text[1024] = {};
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(std::string(text, size),
            "analyzer <- *CLS;*ESE 61;*SRE 48;SYST:PASS '********';*OPC\n"
            "analyzer <- syst:password:cenable '********'\n"
            "analyzer <- SYST:PASS:RESET\n");
}

// The limits answer in the program's grammar: "0", then numbers with one decimal point each.
TEST_F(AnalyzerTest, LimitsAndIdentificationAnswers) {
  MakePreset("dxq-18");
  EnterServiceLevel();
  EXPECT_EQ(Ask("*IDN?"), "Kalvenhoff,DXQ-18,101877,2.40");
  EXPECT_EQ(Ask("*OPT?"), "B4,B9");
  EXPECT_EQ(Function("10.3.41.2.1"), "0.30.0.0.0.0.0.0.0.5.0");
  EXPECT_EQ(Function("10.3.41.2.0"), "0.20.0.0.0.0.0.0.0.5.0");
  EXPECT_EQ(Function("10.3.41.5.0"), "0.20.0");
  EXPECT_EQ(
      Function("10.3.41.1.0"),
      "0.3.0.0.6000000000.0.5900000000.0.9000000000.0.8900000000.0.20000000000.0.15000000000.0");
  EXPECT_EQ(Function("10.14.40.10"), "1:");
  EXPECT_EQ(Function("9.9.9"), "");  // no such service function
  EXPECT_EQ(Ask("SYST:ERR?"), "-224,\"Illegal parameter value;service function 9.9.9\"");
}

// The analyzer measures what the generator puts out: nothing with RF off or at another frequency,
// and values that follow the generator's level.
TEST_F(AnalyzerTest, MeasurementsFollowTheGenerator) {
  MakePreset("dxq-3n");
  EnterServiceLevel();
  Generator(1e9, -20.0, true);
  EXPECT_EQ(Function("2.0.5.2.1000"), "0") << "measurement not set up";
  EXPECT_EQ(Function("2.0.5.0"), "1");
  Generator(1e9, -20.0, false);
  EXPECT_EQ(Function("2.0.5.2.1000"), "0") << "RF off";
  Generator(1.002e9, -20.0, true);
  EXPECT_EQ(Function("2.0.5.2.1000"), "0") << "outside the measurement bandwidth";
  Generator(1e9, -20.0, true);
  EXPECT_EQ(Function("2.0.5.2.1000"), "1");
  const double atNominal = Value(22006, 21);  // 1 GHz is point 21 of range 0 (50 MHz steps)
  EXPECT_GT(atNominal, -10.0);
  EXPECT_LT(atNominal, 30.0);
  Generator(1e9, -17.0, true);  // 3 dB more than the analyzer assumes
  EXPECT_EQ(Function("2.0.5.2.1000"), "1");
  EXPECT_NEAR(Value(22006, 21), atNominal - 3.0, 1e-9);
  // Every table of the range got a value at that point, and only there.
  const CorrectionStore data = analyzer_->WorkingData();
  EXPECT_EQ(data.corrections.size(), 17u);
  for (const auto& [table, points] : data.corrections) EXPECT_EQ(points.size(), 1u) << table;

  // The internal signals want the generator off.
  EXPECT_EQ(Function("0.7.1"), "0");
  EXPECT_EQ(Function("2.0.5.3"), "0");
  Generator(1e9, -17.0, false);
  EXPECT_EQ(Function("0.7.1"), "1");
  EXPECT_EQ(Function("2.0.5.3"), "1");
  EXPECT_EQ(Function("2.0.5.5"), "1");
  Generator(1e9, -20.0, true);
  EXPECT_EQ(Function("2.0.5.2.1000"), "0") << "the measurement was stopped";
}

// Over a whole sweep of every path, as the program visits the points, the values stay within the
// default limits: absolute -10..30 dB, gradient +-40 dB/GHz (+-160 with preselector).
TEST_F(AnalyzerTest, SweptValuesStayWithinTheDefaultLimits) {
  for (const std::string& preset : PresetNames()) {
    MakePreset(preset.c_str());
    EnterServiceLevel();
    ASSERT_EQ(Function("2.0.5.0"), "1");
    const bool preselector = PresetScenario(preset)->analyzer.preselector;
    const double gradientLimit = preselector ? 160.0 : 40.0;  // dB/GHz
    static constexpr const char* kMain[] = {"2.0.5.2", "2.0.5.8", "2.0.5.7", "2.0.5.9"};
    static constexpr double kLevel[] = {-25.0, -30.0, -19.0, -24.0};
    for (std::size_t path = 0; path < analyzer_->layout().paths.size(); ++path) {
      const double unit = path % 2 == 0 ? 1e6 : 1e4;
      for (const CorrectionRange& range : analyzer_->layout().paths[path]) {
        std::map<int, double> previous;
        for (int point = 1; point <= range.PointCount(); ++point) {
          const double frequency = std::max(range.PointFrequency(point), 5e5);
          Generator(std::floor(frequency / 1e4) * 1e4,
                    path == 0 && !preselector ? -20.0 : kLevel[path], true);
          const std::string argument = platform::FormatText("%.0f", frequency / unit);
          ASSERT_EQ(Function(std::string(kMain[path]) + "." + argument), "1")
              << preset << " " << frequency;
          for (const CorrectionTable& table : range.tables) {
            const double value = Value(table.id, point);
            EXPECT_GE(value, -10.0) << preset << " table " << table.id << " point " << point;
            EXPECT_LE(value, 30.0) << preset << " table " << table.id << " point " << point;
            if (previous.count(table.id) != 0) {
              const double gradient = (value - previous[table.id]) / range.step * 1e9;
              EXPECT_LE(std::abs(gradient), gradientLimit)
                  << preset << " table " << table.id << " point " << point;
            }
            previous[table.id] = value;
          }
        }
      }
    }
  }
}

// A point in the overlap of two ranges is kept in both, under each range's own point number.
TEST_F(AnalyzerTest, OverlapPointsBelongToBothRanges) {
  MakePreset("dxq-18");
  EnterServiceLevel();
  Function("2.0.5.0");
  Generator(5.9e9, -20.0, true);
  ASSERT_EQ(Function("2.0.5.2.5900"), "1");
  const CorrectionStore data = analyzer_->WorkingData();
  EXPECT_EQ(data.corrections.at(22006).count(119), 1u);  // range 0: 0 Hz + 118 steps
  EXPECT_EQ(data.corrections.at(22060).count(1), 1u);    // range 1 starts at 5.9 GHz
  EXPECT_EQ(data.corrections.count(22080), 0u);
}

TEST_F(AnalyzerTest, FaultsOfTheScenario) {
  AnalyzerScenario scenario = PresetScenario("dxq-3n")->analyzer;
  scenario.serviceFunctionAnswers = {{"2.0.5.0", "2"}, {"2.0.5.2.*", "X"}, {"*CAL?", "1"}};
  scenario.valueFaults = {{2e9, 22007, ValueFaultKind::kTolerance, {}},
                          {2e9, 22008, ValueFaultKind::kAbsolute, {}},
                          {2e9, 22009, ValueFaultKind::kGradient, {}},
                          {2e9, 22010, ValueFaultKind::kTolerance, -11.5}};
  scenario.dacValue = 201;
  scenario.tgLevelError = -17.1;
  scenario.powerMeter = false;
  scenario.externalReference = true;
  Make(scenario);
  EnterServiceLevel();
  EXPECT_EQ(Function("2.0.5.0"), "2");
  EXPECT_EQ(Function("2.0.5.2.1000"), "X");
  EXPECT_EQ(Ask("*CAL?"), "1");

  // The value faults, with the measurement really set up (the fault answer above did not).
  scenario.serviceFunctionAnswers.clear();
  Make(scenario);
  EnterServiceLevel();
  Function("2.0.5.0");
  Generator(2e9, -20.0, true);
  ASSERT_EQ(Function("2.0.5.2.2000"), "1");
  const int point = 41;
  const double healthy = Value(22006, point);
  EXPECT_EQ(Value(22007, point), 1000.0);
  EXPECT_EQ(Value(22008, point), 35.0);
  EXPECT_EQ(Value(22010, point), -11.5);
  Generator(1.95e9, -20.0, true);
  ASSERT_EQ(Function("2.0.5.2.1950"), "1");
  EXPECT_GT(Value(22009, point) - Value(22009, point - 1), 9.0);
  EXPECT_LT(std::abs(healthy - Value(22006, point - 1)), 2.0);

  // DAC, tracking generator, power meter, external reference.
  Generator(1e9, -20.0, true);
  EXPECT_EQ(Function("2.3.12"), "1");
  EXPECT_EQ(Function("3.0.8.22004.1"), "201");
  Generator(1e9, -20.0, false);
  EXPECT_EQ(Function("2.0.5.4.10.000"), "1");
  EXPECT_EQ(Function("3.0.8.22005.1"), "-17.100");
  Command("SENS:PMET:STAT ON");
  analyzer_->Receive("*ESE 60;*SRE 48;FETC:PMET?\n");
  EXPECT_EQ(analyzer_->TakeOutput(), "");
  EXPECT_EQ(analyzer_->StatusByte() & bus::kStatusErrorQueue, bus::kStatusErrorQueue);
  EXPECT_EQ(Ask("SYST:ERR?"), "-241,\"Hardware missing;power sensor\"");
  analyzer_->Receive("*RST;*CLS");
  Command("ROSC:SOUR EXT");
  EXPECT_EQ(Ask("STAT:QUES:FREQ:COND?"), "0");  // locked to the external reference

  Make(PresetScenario("dxq-3n")->analyzer);
  Command("ROSC:SOUR EXT");
  EXPECT_EQ(Ask("STAT:QUES:FREQ:COND?"), "256");
  Command("ROSC:SOUR INT");
  EXPECT_EQ(Ask("STAT:QUES:FREQ:COND?"), "0");
  Generator(1e9, -20.0, true);
  Command("SENS:PMET:STAT ON");
  EXPECT_EQ(Ask("FETC:PMET?"), "-20.300");
}

// Saving writes each fitted module's share of the tables into one file per serial number; a new
// analyzer with the same state folder starts from it.
TEST_F(AnalyzerTest, EepromSavesPersistPerModule) {
  const std::string directory = TempPath("analyzer_eeproms");
  std::filesystem::remove_all(directory);
  AnalyzerScenario scenario = PresetScenario("preselector")->analyzer;
  Make(scenario, directory);
  EnterServiceLevel();
  Function("2.0.5.0");
  Generator(1e9, -25.0, true);
  ASSERT_EQ(Function("2.0.5.2.1000"), "1");
  Generator(1.0e6, -30.0, true);
  ASSERT_EQ(Function("2.0.5.8.100"), "1");
  EXPECT_EQ(Function("3.0.13.26006.0.250000"), "1");
  EXPECT_EQ(Function("3.18.1"), "0") << "no FM frontend fitted";
  EXPECT_EQ(Function("3.3.1"), "1");
  const std::string path = directory + "/" + StateFileName(scenario.serialNumber);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(analyzer_->Eeproms().count("preselector"), 0u);
  EXPECT_EQ(Function("3.14.1"), "1");

  const EepromImage saved = analyzer_->Eeproms();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.at("frontend").corrections.count(26006), 1u);
  EXPECT_EQ(saved.at("frontend").corrections.count(26042), 0u);
  EXPECT_EQ(saved.at("preselector").corrections.count(26042), 1u);
  EXPECT_EQ(saved.at("frontend").temperatureCoefficients.at(26006), 0.25);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const double value = Value(26006, 21);
  Make(scenario, directory);
  EXPECT_EQ(analyzer_->Eeproms(), saved);
  EnterServiceLevel();
  EXPECT_EQ(Value(26006, 21), value);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace sim
