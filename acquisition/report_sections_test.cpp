/*
 * Checks the report section composers against hand-written texts, and the thin writers against the
 * file they produce. Most tests configure the shared analyzer model through the test peer, then
 * compare a composer's result with an expected string character for character. The writer tests
 * open a result report in a temporary work folder, call the writers, close the report and read the
 * file back; the report must be opened before any writer runs and closed before it is read. Times
 * are made fixed by handing SetReportClock a function of the test's own.
 */
#include "acquisition/report_sections.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/run_options.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "instruments/generator_control.h"
#include "output/result_log.h"
#include "platform/process_state.h"
#include "tests/support/recording_env.h"
#include "tests/support/text_file.h"
#include "tests/support/work_folder.h"

namespace acquisition {
namespace {

using instruments::AnalyzerControlTestPeer;

// The expected texts below are worked out by hand from the report layout; repeated rule
// characters are written as counts: "#" + n dashes.
std::string Dashes(std::size_t n) { return std::string(n, '-'); }
// Pads the gain cells of the header lines; the callers pass counts of the form settings-of-block
// times width, such as 12 * 8.
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// Only the date and clock fields are set and the rest stay zero. The year is stored from 1900 and
// the month counts from 0, so Time(2005, 3, 7, ...) holds tm_year 105 and tm_mon 2, which the
// expected texts show as "03/07/05".
std::tm Time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class ReportSectionsTest : public ::testing::Test {
 protected:
  // Both ends reset the process state, so tests may change run options, generator level and clock
  // and leave them changed.
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }
  // CurrentReportHeader later returns this identification string unchanged.
  void UseDxq3n() { analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005/003,2.40"); }
  // The preselector info is set before the model is configured. The tests using this fixture then
  // see 18 settings on path 0 and 15 on the filter path.
  void UsePreselector() {
    AnalyzerControlTestPeer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
    analyzer_.ConfigureModel("Kalvenhoff,DXQ-6,100007,2.40");
  }

  // A reference to the global analyzer, so configuring it here changes what CurrentReportHeader,
  // SettingCount and GetSettings see in the composers.
  instruments::AnalyzerControl& analyzer_ = instruments::GetAnalyzer();
  // Records console output as pieces; members are built in declaration order, so env_ exists
  // before scoped_ takes it and outlives it.
  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
};

// DXQ-3N: 13 settings without preamplifier (0 to 60 dB), then 4 with (gain 20 dB, 0 to 15 dB).
const std::string kDxq3nOffAttenuations =
    " 0 dB    5 dB   10 dB   15 dB   20 dB   25 dB   30 dB   35 dB   40 dB   45 dB   50 dB   "
    "55 dB   60 dB   ";
// Each attenuation cell is 8 characters wide, so the 4 settings with preamplifier span 32
// characters.
const std::string kDxq3nOnAttenuations = " 0 dB    5 dB   10 dB   15 dB   ";

// Preselector, path 0: 6 settings with preamplifier (gain 30 dB, 0 to 25 dB), then 12 without.
const std::string kBypassOffAttenuations =
    " 0 dB    5 dB   10 dB   15 dB   20 dB   25 dB   30 dB   35 dB   40 dB   45 dB   50 dB   "
    "55 dB   ";
// 6 cells of 8, 48 characters.
const std::string kBypassOnAttenuations = " 0 dB    5 dB   10 dB   15 dB   20 dB   25 dB   ";

// Without title, DXQ-3N: the rule is "#" + 13 + 17 x 9 dashes.
std::string Dxq3nHeaderWithoutTitle() {
  // With 17 settings the rule is 13 + 17 * 9 = 166 dashes; the blank runs 12 * 8 and 4 * 4 follow
  // the sizes of the off and on blocks.
  return "#" + Dashes(166) + "|\n#  PreampGain  0 dB" + Blanks(12 * 8) + "   |  PreampGain 20 dB" +
         Blanks(4 * 4) + "|           |\n" + "#  RfAtt      " + kDxq3nOffAttenuations + "|  " +
         kDxq3nOnAttenuations + "| state     |\n" + "#" + Dashes(166) + "|\n";
}

// Without title, preselector: the rule is "#" + 13 + 18 x 9 dashes.
std::string PreselectorHeaderWithoutTitle() {
  // With 18 settings the rule is 13 + 18 * 9 = 175 dashes. The off block of 12 is shown first
  // although path 0 lists its 6 preamplifier settings first.
  return "#" + Dashes(175) + "|\n#  PreampGain  0 dB" + Blanks(11 * 8) + "   |  PreampGain 30 dB" +
         Blanks(6 * 4) + "|           |\n" + "#  RfAtt      " + kBypassOffAttenuations + "|  " +
         kBypassOnAttenuations + "| state     |\n" + "#" + Dashes(175) + "|\n";
}

// The cases show that leading dots are all replaced ("..", "../x"), while dots further in stay
// ("1.2.3"). A two-byte non-ASCII character gives two '_'. The 128-character cut applies to the
// serial number before "wqt_" is added.
TEST(ResultFileBase, TheSerialNumberBecomesOnePlainFileNameInTheWorkingFolder) {
  const struct {
    std::string serial;
    std::string base;
  } cases[] = {
      {"100005_003", "wqt_100005_003"},
      {"100005/003", "wqt_100005_003"},
      {"A-z.9_", "wqt_A-z.9_"},
      {"1.2.3", "wqt_1.2.3"},  // dots inside are harmless without separators
      {"../x", "wqt____x"},
      {"..", "wqt___"},
      {".hidden", "wqt__hidden"},
      {"a\\b", "wqt_a_b"},
      {"c:d", "wqt_c_d"},
      {"x y\t\n\r", "wqt_x_y___"},
      {std::string("a\0b\x01\x7f", 5), "wqt_a_b__"},
      {"*?\"<>|%~$", "wqt_" + std::string(9, '_')},
      {"\xc3\xbc", "wqt___"},  // non-ASCII bytes
      {"", "wqt_"},
      {std::string(200, 'a'), "wqt_" + std::string(128, 'a')},
  };
  // Streams the serial number into the failure message, so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(ResultFileBase(c.serial), c.base) << c.serial;
}

// The "%s" in the identification must come out literally. Frequencies given in Hz are shown in MHz
// with three decimals: 1e7 gives "10.000" and 3e5 gives "0.300".
TEST_F(ReportSectionsTest, HeaderBlock) {
  ReportHeader header;
  header.analyzerIdentification = "Kalvenhoff,DXQ-3N,100005/003,2.40 100%s";
  header.analyzerMinFrequency = 1e7;
  header.analyzerMaxFrequency = 3e9;
  header.additionalAttenuation = true;
  header.generatorIdentification = "Kalvenhoff,GVX31KA,100012,1.2";
  header.generatorMinFrequency = 3e5;
  header.generatorMaxFrequency = 3.3e9;
  header.externalReference = false;
  header.frontendSerial = "123456";
  const std::string rule = "========================================================\n";
  EXPECT_EQ(HeaderBlockText(header),
            rule +
                "Analyzer:  Kalvenhoff,DXQ-3N,100005/003,2.40 100%s\n"
                "           10.000 ... 3000.000 MHz\n"
                "           Additional attenuation: Yes\n" +
                rule +
                "Generator: Kalvenhoff,GVX31KA,100012,1.2\n"
                "           0.300 ... 3300.000 MHz\n" +
                rule +
                "\n\n"
                "           External reference available: No\n"
                "FRONTEND_SERIAL  # Frontend serial number\n"
                "123456\n\n\n"
                "SOFTWARE_VERSION  # Software version of the correction data acquisition\n"
                "WQT_2.52_00\n\n\n");

  // The flipped flags are checked by substring only, since the rest of the block is already fixed
  // above.
  header.additionalAttenuation = false;
  header.externalReference = true;
  const std::string text = HeaderBlockText(header);
  EXPECT_NE(text.find("           Additional attenuation: No\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n           External reference available: Yes\nFRONTEND_SERIAL"),
            std::string::npos);
}

// The limits 1e7 to 3e9 and the additional attenuator come from the configured model. The
// generator limits are compared with the generator's own getters, not with fixed numbers.
TEST_F(ReportSectionsTest, TheHeaderTakesTheAnalyzerAsConfigured) {
  AnalyzerControlTestPeer::SetHardwareInfo(analyzer_, "FRONTEND 654321|6284.7000|02|01|05|00");
  UseDxq3n();
  const ReportHeader header = CurrentReportHeader();
  EXPECT_EQ(header.analyzerIdentification, "Kalvenhoff,DXQ-3N,100005/003,2.40");
  EXPECT_EQ(header.analyzerMinFrequency, 1e7);
  EXPECT_EQ(header.analyzerMaxFrequency, 3e9);
  EXPECT_TRUE(header.additionalAttenuation);
  EXPECT_EQ(header.generatorMinFrequency, instruments::GetGenerator().GetMinFrequency());
  EXPECT_EQ(header.generatorMaxFrequency, instruments::GetGenerator().GetMaxFrequency());
  EXPECT_FALSE(header.externalReference);
}

// The cases cover a single-digit day and time, the last second of a year and midnight of 2000,
// whose year shows as "00". The start text ends with three line feeds; the stop text begins with
// two and ends without one.
TEST_F(ReportSectionsTest, StartAndStopTimeFromTheClock) {
  const struct {
    std::tm time;
    std::string start;
    std::string stop;
  } cases[] = {
      {Time(2005, 3, 7, 9, 5, 3), "START_TIME\n03/07/05 - 09:05:03\n\n\n",
       "\n\nSTOP_TIME\n03/07/05 - 09:05:03"},
      {Time(2024, 12, 31, 23, 59, 58), "START_TIME\n12/31/24 - 23:59:58\n\n\n",
       "\n\nSTOP_TIME\n12/31/24 - 23:59:58"},
      {Time(2000, 1, 1, 0, 0, 0), "START_TIME\n01/01/00 - 00:00:00\n\n\n",
       "\n\nSTOP_TIME\n01/01/00 - 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartTimeText(c.time), c.start);
    EXPECT_EQ(StopTimeText(c.time), c.stop);
  }
}

// The clock hands out the two times in order. The expected file therefore holds only if
// WriteStartTime and WriteStopTime each read the clock once, start first.
TEST_F(ReportSectionsTest, TheWritersPutTheTimeOfTheReportClockIntoTheReport) {
  const testing_support::WorkFolder folder;
  const std::string base = (folder / "wqt_100005").string();
  std::vector<std::tm> times = {Time(2024, 2, 29, 8, 0, 1), Time(2024, 2, 29, 10, 30, 0)};
  SetReportClock([&times] {
    const std::tm next = times.front();
    times.erase(times.begin());
    return next;
  });
  // The report file is named base + ".rep", the name read back below.
  ASSERT_TRUE(output::OpenResultReport(base, "rep"));
  WriteStartTime();
  WriteStopTime();
  output::CloseResultReport();
  // Read in binary mode, so the expected string is passed through AsTextFile before comparing.
  std::ifstream file(base + ".rep", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            testing_support::AsTextFile(
                "START_TIME\n02/29/24 - 08:00:01\n\n\n\n\nSTOP_TIME\n02/29/24 - 10:30:00"));

  // Dropping the test clock here also drops the lambda that refers to the local vector times. With
  // local time the exact text is unknown, so only its length is compared.
  SetReportClock({});  // local time again: some date in the same form
  EXPECT_EQ(StartTimeText(ReportClock()).size(),
            std::string("START_TIME\nMM/DD/YY - HH:MM:SS\n\n\n").size());
}

// The start frequency of 9e6 Hz prints as "9.0" MHz. The four limits are not set and print 40,
// -40, 30 and -10. Numbers sit right-aligned in 12 characters, and the Yes/No answers in 11.
TEST_F(ReportSectionsTest, DeviceSettingsWithoutExternalReference) {
  UseDxq3n();  // has the additional attenuator
  instruments::GetGenerator().SetLevel(-25.0);
  RunOptions& options = GetRunOptions();
  options.startFrequency = 9e6;
  options.startFrequencyGiven = 1;
  options.stopFrequency = 3e9;
  options.stopFrequencyGiven = 1;
  EXPECT_EQ(DeviceSettingsText(),
            "DEVICE_SETTINGS   # Device settings used for correction data acquisition\n"
            "         9.0       # Start frequency (MHz)\n"
            "      3000.0       # Stop frequency (MHz)\n"
            "       -25.0       # Generator level (dBm)\n"
            "        40.0       # Max. acceptable gradient (dB / GHz)\n"
            "       -40.0       # Min. acceptable gradient (dB / GHz)\n"
            "        30.0       # Max. acceptable value (dB)\n"
            "       -10.0       # Min. acceptable value (dB)\n"
            "        Yes       # Additional attenuation\n"
            "         No       # Use external reference on generator\n");
}

// Turning on the external reference adds an eleventh line with the reference frequency set on the
// generator.
TEST_F(ReportSectionsTest, DeviceSettingsWithExternalReference) {
  UsePreselector();  // no additional attenuator
  instruments::GetGenerator().SetLevel(5.0);
  instruments::GetGenerator().SetReferenceFrequency(10.0);
  RunOptions& options = GetRunOptions();
  options.startFrequency = 1e5;
  options.startFrequencyGiven = 1;
  options.stopFrequency = 6e9;
  options.stopFrequencyGiven = 1;
  options.maxGradient = 160.0;
  options.minGradient = -160.0;
  options.maxAbs = 12.5;
  options.minAbs = -7.5;
  options.useExtRefOnGenerator = 1;
  EXPECT_EQ(DeviceSettingsText(),
            "DEVICE_SETTINGS   # Device settings used for correction data acquisition\n"
            "         0.1       # Start frequency (MHz)\n"
            "      6000.0       # Stop frequency (MHz)\n"
            "         5.0       # Generator level (dBm)\n"
            "       160.0       # Max. acceptable gradient (dB / GHz)\n"
            "      -160.0       # Min. acceptable gradient (dB / GHz)\n"
            "        12.5       # Max. acceptable value (dB)\n"
            "        -7.5       # Min. acceptable value (dB)\n"
            "         No       # Additional attenuation\n"
            "        Yes       # Use external reference on generator\n"
            "        10.0       # External reference frequency (MHz)\n");
}

// The DAC value has no fixed width, so " 128 PASSED" and " 7 FAILED***" differ in where the
// verdict starts. The level error is signed with two decimals in 7 characters: -30.254 rounds to "
// -30.25", and 0.0 shows as "  +0.00".
TEST_F(ReportSectionsTest, SingleValueSections) {
  EXPECT_EQ(TcxoTuneDacText(128, true),
            "\n\nTCXO_TUNE_DAC_VALUE  # DAC tune value for TCXO frequency (0...255)\n"
            " 128 PASSED          # value state\n");
  EXPECT_EQ(TcxoTuneDacText(7, false),
            "\n\nTCXO_TUNE_DAC_VALUE  # DAC tune value for TCXO frequency (0...255)\n"
            " 7 FAILED***       # value state\n");
  EXPECT_EQ(IfFrequencyResponseHeaderText(),
            "\n\nIF_FREQ_RESP  # Alignment of IF frequency response\n");
  EXPECT_EQ(IfFrequencyResponseResultText(true), "   PASSED     # Result\n");
  EXPECT_EQ(IfFrequencyResponseResultText(false), "   FAILED     # Ergebnis\n");
  const std::string tg =
      "\n\nTG_CAL_PATH_ATTENUATION     # correction data for the internal connection between TG "
      "output and RF input (dB)\n";
  EXPECT_EQ(TgCalPathAttenuationText(-2.5, true),
            tg + "  -2.50 PASSED              # value state\n");
  EXPECT_EQ(TgCalPathAttenuationText(-30.254, false),
            tg + " -30.25 NOT OK***           # value state\n");
  EXPECT_EQ(TgCalPathAttenuationText(0.0, true),
            tg + "  +0.00 PASSED              # value state\n");
}

// The title form adds the frequency column, so the rule grows by 12 characters: 25 + 17 * 9 = 178.
TEST_F(ReportSectionsTest, CorrectionTableHeaderOfDxq3n) {
  UseDxq3n();
  // With title: the rule is "#" + 25 + 17 x 9 dashes.
  EXPECT_EQ(CorrectionTableHeaderText(true),
            "\n\nLEVEL_CORRECTION_CHARACTERISTICS  # Correction data (dB)\n"
            "#" +
                Dashes(178) + "|\n" + "#           |  PreampGain  0 dB" + Blanks(12 * 8) +
                "   |  PreampGain 20 dB" + Blanks(4 * 4) + "|           |\n" +
                "#  f / MHz  |  RfAtt      " + kDxq3nOffAttenuations + "|  " +
                kDxq3nOnAttenuations + "| state     |\n" + "#" + Dashes(178) + "|\n");
  EXPECT_EQ(CorrectionTableHeaderText(false), Dxq3nHeaderWithoutTitle());
}

// The rule is 25 + 18 * 9 = 187.
TEST_F(ReportSectionsTest, CorrectionTableHeaderWithPreselectorShowsTheSettingsOfPath0) {
  UsePreselector();
  // With title: the rule is "#" + 25 + 18 x 9 dashes.
  EXPECT_EQ(CorrectionTableHeaderText(true),
            "\n\nLEVEL_CORRECTION_CHARACTERISTICS  # Correction data (dB)\n"
            "#" +
                Dashes(187) + "|\n" + "#           |  PreampGain  0 dB" + Blanks(11 * 8) +
                "   |  PreampGain 30 dB" + Blanks(6 * 4) + "|           |\n" +
                "#  f / MHz  |  RfAtt      " + kBypassOffAttenuations + "|  " +
                kBypassOnAttenuations + "| state     |\n" + "#" + Dashes(187) + "|\n");
  EXPECT_EQ(CorrectionTableHeaderText(false), PreselectorHeaderWithoutTitle());
}

// Either option alone is enough; ResetRunOptions between them makes the second case test
// noReadBack alone.
TEST_F(ReportSectionsTest, WithReadBackOffTheTitledHeaderIsOnlyTwoLineFeeds) {
  UseDxq3n();
  GetRunOptions().readBack = 0;
  EXPECT_EQ(CorrectionTableHeaderText(true), "\n\n");
  ResetRunOptions();
  GetRunOptions().noReadBack = 1;
  EXPECT_EQ(CorrectionTableHeaderText(true), "\n\n");
  // The header of the calibration tables does not depend on read-back.
  EXPECT_EQ(CorrectionTableHeaderText(false), Dxq3nHeaderWithoutTitle());
}

// Value k is 0.25 * k - 1, with the first and last values replaced. The frequency 1.5e9 Hz prints
// as "1500.0". The 13 values without preamplifier come first, then "|  " and the 4 with it.
TEST_F(ReportSectionsTest, RowsOfTheCorrectionTable) {
  UseDxq3n();
  CheckedVector<double> values(17, 0.0);
  for (std::size_t k = 0; k < 17; ++k) values[k] = 0.25 * static_cast<double>(k) - 1.0;
  values[0] = -12.5;
  values[16] = 10.75;
  const std::string columns =
      "|    1500.0 |            "
      "-12.50   -0.75   -0.50   -0.25   +0.00   +0.25   +0.50   +0.75   +1.00   +1.25   "
      "+1.50   +1.75   +2.00   |  "
      " +2.25   +2.50   +2.75  +10.75  ";
  EXPECT_EQ(CorrectionRowText(1.5e9, analyzer_.GetSettings(0, 0), values, true),
            columns + "| PASSED    |\n");
  EXPECT_EQ(CorrectionRowText(1.5e9, analyzer_.GetSettings(0, 0), values, false),
            columns + "| NOT OK*** |\n");
}

// Each value cell is 8 characters: the value, then two blanks. The prefix "|    1500.0 |" and 12
// blanks is 25 characters, so setting 0 starts at 25. Every value here is 1.0, so the last "+1.00"
// is setting 16, and its cell begins one character earlier at its leading blank.
TEST_F(ReportSectionsTest, AMissingValueKeepsItsColumnWidth) {
  UseDxq3n();
  CheckedVector<double> values(17, 1.0);
  const std::string full = CorrectionRowText(1.5e9, analyzer_.GetSettings(0, 0), values, false);
  // The first setting without preamplifier, the last with it.
  for (std::size_t missing : {std::size_t{0}, std::size_t{16}}) {
    SCOPED_TRACE(missing);
    values[missing] = kMissingValue;
    const std::string row = CorrectionRowText(1.5e9, analyzer_.GetSettings(0, 0), values, false);
    // Restored so that the next pass has only one missing value.
    values[missing] = 1.0;
    EXPECT_EQ(row.size(), full.size());
    // Setting 0 is the first column; setting 16 the last of the preamplifier block.
    const std::size_t column = missing == 0 ? 25 : full.rfind("+1.00") - 1;
    EXPECT_EQ(row.substr(column, 8), "   ---  ") << row;
    EXPECT_EQ(row.substr(0, column), full.substr(0, column));
    EXPECT_EQ(row.substr(column + 8), full.substr(column + 8));
    EXPECT_EQ(row.find("99999"), std::string::npos);
  }
}

// Values are indexed in list order and shown off block first. So values 3 to 14, the 12 settings
// without preamplifier, lead the row, and values 0 to 2 follow.
TEST_F(ReportSectionsTest, AFilterPathRowHasFifteenColumns) {
  UsePreselector();
  const instruments::SettingList* filter = analyzer_.GetSettings(0, 1);  // 3 on, then 12 off
  CheckedVector<double> values(15, 0.0);
  for (std::size_t k = 0; k < 15; ++k) values[k] = static_cast<double>(k);
  EXPECT_EQ(CorrectionRowText(1e8, filter, values, false),
            "|     100.0 |            "
            " +3.00   +4.00   +5.00   +6.00   +7.00   +8.00   +9.00  +10.00  +11.00  +12.00  "
            "+13.00  +14.00   |  "
            " +0.00   +1.00   +2.00  | NOT OK*** |\n");
  // Path 0 has 18 settings but only 15 values are given, so the row reads past the CheckedVector
  // and it throws.
  EXPECT_THROW(CorrectionRowText(1e8, analyzer_.GetSettings(0, 0), values, true), std::out_of_range)
      << "18 settings but 15 values";
}

// For range 1 this model has no setting list, so its count is 0.
TEST_F(ReportSectionsTest, ClosingLinesOfTheCorrectionTable) {
  UseDxq3n();
  const std::size_t m = SettingCount(0, 0);
  EXPECT_EQ(m, 17u);
  EXPECT_EQ(SettingCount(1, 0), 0u);
  // The expected counts read as a fixed part plus m + 1 times a cell width: with m = 17 the end
  // rule is 32 + 18 * 8 = 176 dashes. The failure text follows its dashes without a line feed.
  EXPECT_EQ(TableEndText(m), "#" + Dashes(32 + 18 * 8) + "|");
  EXPECT_EQ(TableAbortedText(m), "#" + Dashes(13 + 18 * 12));
  EXPECT_EQ(TableFailedText(15, "14:03:09", "Reason: gradient out of range!"),
            "#" + Dashes(26 + 16 * 8) +
                "Correction data acquisition FAILED - time 14:03:09\n"
                "Reason: gradient out of range!\n");
  EXPECT_EQ(TableServiceFailedText(m), "#" + Dashes(28 + 18 * 8));
}

// The calibration row has no frequency cell and opens with "|" and 13 blanks. Its closing rule
// counts the values: 28 + 17 * 8.
TEST_F(ReportSectionsTest, CalFrequencyTableOfDxq3n) {
  UseDxq3n();
  CheckedVector<double> values(17, 0.0);
  for (std::size_t k = 0; k < 17; ++k) values[k] = 0.25 * static_cast<double>(k);
  values[1] = -1.5;
  EXPECT_EQ(CalibrationTableText(values, CalibrationTable::CalFrequency, true, 0, 0),
            "\n\nLEVEL_CORRECTION_AT_CAL_FREQ  # Correction data (level error at cal frequency, "
            "dB) Byp 50:\n" +
                Dxq3nHeaderWithoutTitle() +
                "|             "
                "+0.00   -1.50   +0.50   +0.75   +1.00   +1.25   +1.50   +1.75   +2.00   +2.25   "
                "+2.50   +2.75   +3.00   |  +3.25   +3.50   +3.75   +4.00   | PASSED    |\n"
                "#" +
                Dashes(28 + 17 * 8) + "|");

  // Clearing the pieces leaves only what PrintCalibrationTable sends. The console form puts six
  // values per line, so the 13 values without preamplifier fill lines of 6, 6 and 1.
  env_.pieces.clear();
  PrintCalibrationTable(values, CalibrationTable::CalFrequency, true, 0, 0);
  EXPECT_EQ(env_.pieces, (std::vector<testing_support::RecordingEnv::Piece>{
                             {7,
                              "\nCorrection data (level error at cal frequency) Byp 50:\n\n"
                              "PreAmp Off: +0.00  -1.50  +0.50  +0.75  +1.00  +1.25  \n"
                              "            +1.50  +1.75  +2.00  +2.25  +2.50  +2.75  \n"
                              "            +3.00  \n"
                              "PreAmp On:  +3.25  +3.50  +3.75  +4.00  \n\n"}}));
}

// The 15 values of the filter path stand under the 18-column header of path 0. The failed verdict
// reads "FAILED***" here, not "NOT OK***", and the CalSignal title has no colon. The closing rule
// counts 15 values.
TEST_F(ReportSectionsTest, CalSignalTableOfAFilterPathUnderTheHeaderOfPath0) {
  UsePreselector();
  CheckedVector<double> values(15, 0.0);
  for (std::size_t k = 0; k < 15; ++k) values[k] = 0.5 * static_cast<double>(k) - 1.0;
  EXPECT_EQ(CalibrationTableText(values, CalibrationTable::CalSignal, false, 0, 1),
            "\n\nCAL_GEN_LEVEL_CORRECTION  # Correction data (level error of cal signal, dB) "
            "Fil 50\n" +
                PreselectorHeaderWithoutTitle() +
                "|             "
                "+0.50   +1.00   +1.50   +2.00   +2.50   +3.00   +3.50   +4.00   +4.50   +5.00   "
                "+5.50   +6.00   |  -1.00   -0.50   +0.00   | FAILED*** |\n"
                "#" +
                Dashes(28 + 15 * 8) + "|");

  // Twelve values without preamplifier: a break after the sixth and after the twelfth.
  EXPECT_EQ(CalibrationTableConsoleText(values, CalibrationTable::CalSignal, 0, 1),
            "\nCorrection data (level error of cal signal) Fil 50:\n\n"
            "PreAmp Off: +0.50  +1.00  +1.50  +2.00  +2.50  +3.00  \n"
            "            +3.50  +4.00  +4.50  +5.00  +5.50  +6.00  \n"
            "            \n"
            "PreAmp On:  -1.00  -0.50  +0.00  \n\n");
}

// The file name comes from the serial number "100005/003" made safe, so the report lands at
// wqt_100005_003.rep. The file must equal the composers' texts joined in call order, so each
// writer adds exactly its composer's text and nothing between.
TEST_F(ReportSectionsTest, TheWritersAppendTheirTextToTheReport) {
  UseDxq3n();
  const testing_support::WorkFolder folder;
  const std::string base = (folder / ResultFileBase(analyzer_.GetSerialNumber())).string();
  CheckedVector<double> values(17, 0.0);

  ASSERT_TRUE(output::OpenResultReport(base, "rep"));
  WriteHeaderBlock();
  WriteDeviceSettings();
  WriteCorrectionTableHeader(true);
  WriteCalibrationTable(values, CalibrationTable::CalSignal, true, 0, 0);
  output::CloseResultReport();

  std::ifstream file(folder / "wqt_100005_003.rep", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), testing_support::AsTextFile(
                            HeaderBlockText(CurrentReportHeader()) + DeviceSettingsText() +
                            CorrectionTableHeaderText(true) +
                            CalibrationTableText(values, CalibrationTable::CalSignal, true, 0, 0)));
}

}  // namespace
}  // namespace acquisition
