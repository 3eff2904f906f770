/*
 * Builds the text sections of the result report and hands them to WriteResultReport. The sections
 * are the header with analyzer and generator data, start and stop times, device settings,
 * single-value alignment results, the correction table header and rows, the closing lines of a
 * table and the calibration tables. Text builders return strings that the Write functions pass on,
 * so the text can be checked without writing it. The correction and calibration tables split the
 * columns of a setting list into preamplifier off and on groups. The report clock can be replaced
 * and falls back to the local time.
 */
#include "acquisition/report_sections.h"

#include <utility>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/run_options.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/console_output.h"
#include "output/result_log.h"
#include "platform/number_text.h"
#include "platform/process_state.h"

namespace acquisition {
namespace {

using instruments::SettingList;
using platform::FormatText;

// The serial is cut to this length before its characters are mapped.
constexpr std::size_t kMaxSerialInFileName = 128;
constexpr const char* kRule = "========================================================\n";

// Only ASCII letters, digits, '-', '_' and '.' pass; separators, spaces and non-ASCII bytes become
// '_'.
bool SafeInFileName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// The setting indices of a list with the preamplifier off and on, each in list order.
struct PreampSplit {
  std::vector<std::size_t> off;
  std::vector<std::size_t> on;
};

// A null list gives two empty groups, so its table has no setting columns. Any nonzero preampOn
// counts as on.
PreampSplit SplitByPreamp(const SettingList* settings) {
  PreampSplit split;
  if (settings == nullptr) return split;
  for (std::size_t k = 0; k < settings->size(); ++k) {
    ((*settings)[k].preampOn == 0 ? split.off : split.on).push_back(k);
  }
  return split;
}

// The header layout always comes from path 0's range-0 settings, including the calibration tables
// of other paths.
const SettingList* HeaderSettings() { return instruments::GetAnalyzer().GetSettings(0, 0); }

std::function<std::tm()>& ClockSource() {
  // Empty until SetReportClock installs a clock; while empty, ReportClock reads the real local
  // time.
  static std::function<std::tm()> clock;
  return clock;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

// Example: "AB/12 3" becomes "wqt_AB_12_3" and "..x" becomes "wqt___x"; only leading dots are
// replaced, so dots elsewhere stay.
std::string ResultFileBase(std::string_view serialNumber) {
  std::string safe(serialNumber.substr(0, kMaxSerialInFileName));
  for (char& c : safe) {
    if (!SafeInFileName(c)) c = '_';
  }
  // "." and ".." name folders, and a leading dot hides a file.
  for (char& c : safe) {
    if (c != '.') break;
    c = '_';
  }
  return "wqt_" + safe;
}

const char* PathLabel(std::uint32_t path) {
  static constexpr const char* kLabels[] = {"Byp 50", "Fil 50", "Byp 75", "Fil 75"};
  // Paths beyond 3 get an empty label rather than reading past the table.
  return path < 4 ? kLabels[path] : "";
}

ReportHeader CurrentReportHeader() {
  const instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  const instruments::GeneratorControl& generator = instruments::GetGenerator();
  ReportHeader header;
  header.analyzerIdentification = analyzer.GetIdentification();
  header.analyzerMinFrequency = analyzer.GetMinFrequency();
  header.analyzerMaxFrequency = analyzer.GetMaxFrequency();
  // Additional attenuation is reported whenever the attenuator's maximum is above zero.
  header.additionalAttenuation = analyzer.GetAdditionalAttenuator().max > 0;
  header.generatorIdentification = generator.GetIdentification();
  header.generatorMinFrequency = generator.GetMinFrequency();
  header.generatorMaxFrequency = generator.GetMaxFrequency();
  header.externalReference = generator.HasExternalReference();
  header.frontendSerial = analyzer.GetFrontendSerial();
  return header;
}

// Identification texts are copied, never used as a format.
std::string AnalyzerHeaderLines(const ReportHeader& header) {
  return "Analyzer:  " + header.analyzerIdentification + "\n" +
         FormatText("           %.3f ... %.3f MHz\n", header.analyzerMinFrequency / 1e6,
                    header.analyzerMaxFrequency / 1e6) +
         (header.additionalAttenuation ? "           Additional attenuation: Yes\n"
                                       : "           Additional attenuation: No\n");
}

std::string GeneratorHeaderLines(const ReportHeader& header) {
  return "Generator: " + header.generatorIdentification + "\n" +
         FormatText("           %.3f ... %.3f MHz\n", header.generatorMinFrequency / 1e6,
                    header.generatorMaxFrequency / 1e6);
}

std::string ExternalReferenceLine(const ReportHeader& header) {
  return std::string("           External reference available: ") +
         (header.externalReference ? "Yes\n" : "No\n");
}

// The order is: a rule, the analyzer lines, a rule, the generator lines, a rule, two blank lines,
// the external reference line, then the frontend serial and the software version, each under its
// keyword.
std::string HeaderBlockText(const ReportHeader& header) {
  std::string text = kRule;
  text += AnalyzerHeaderLines(header);
  text += kRule;
  text += GeneratorHeaderLines(header);
  text += kRule;
  text += "\n\n";
  text += ExternalReferenceLine(header);
  text += "FRONTEND_SERIAL  # Frontend serial number\n" + header.frontendSerial + "\n\n\n";
  text += "SOFTWARE_VERSION  # Software version of the correction data acquisition\n" +
          std::string(kSoftwareVersion) + "\n\n\n";
  return text;
}

void WriteHeaderBlock() { output::WriteResultReport(HeaderBlockText(CurrentReportHeader())); }

std::tm ReportClock() {
  const std::function<std::tm()>& clock = ClockSource();
  return clock ? clock() : LocalTimeNow();
}

void SetReportClock(std::function<std::tm()> clock) { ClockSource() = std::move(clock); }

// Joins the process state with a callback that empties the clock, so that a clock set for one run
// does not outlive the process-state reset.
[[maybe_unused]] const bool kReportClockJoined =
    platform::JoinProcessState(platform::StateScope::kProcess, [] { SetReportClock({}); });

std::string DateText(const std::tm& time) {
  // tm_mon counts from 0 and tm_year from 1900, so the month needs +1 and % 100 keeps the last two
  // digits of the year.
  return FormatText("%02d/%02d/%02d", time.tm_mon + 1, time.tm_mday, time.tm_year % 100);
}

std::string TimeText(const std::tm& time) {
  return FormatText("%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
}

std::string StartTimeText(const std::tm& time) {
  return "START_TIME\n" + DateText(time) + " - " + TimeText(time) + "\n\n\n";
}

std::string StopTimeText(const std::tm& time) {
  return "\n\nSTOP_TIME\n" + DateText(time) + " - " + TimeText(time);
}

void WriteStartTime() { output::WriteResultReport(StartTimeText(ReportClock())); }

void WriteStopTime() { output::WriteResultReport(StopTimeText(ReportClock())); }

// Each value is right-aligned in seven places with one decimal, followed by its comment. The
// external reference frequency line appears only when the generator uses the reference.
std::string DeviceSettingsText() {
  const RunOptions& options = GetRunOptions();
  const instruments::GeneratorControl& generator = instruments::GetGenerator();
  std::string text = "DEVICE_SETTINGS   # Device settings used for correction data acquisition\n";
  text += FormatText("     %7.1f       # Start frequency (MHz)\n", GetStartFrequency() / 1e6);
  text += FormatText("     %7.1f       # Stop frequency (MHz)\n", GetStopFrequency() / 1e6);
  text += FormatText("     %7.1f       # Generator level (dBm)\n", generator.GetLevel());
  text +=
      FormatText("     %7.1f       # Max. acceptable gradient (dB / GHz)\n", options.maxGradient);
  text +=
      FormatText("     %7.1f       # Min. acceptable gradient (dB / GHz)\n", options.minGradient);
  text += FormatText("     %7.1f       # Max. acceptable value (dB)\n", options.maxAbs);
  text += FormatText("     %7.1f       # Min. acceptable value (dB)\n", options.minAbs);
  text += instruments::GetAnalyzer().GetAdditionalAttenuator().max > 0
              ? "        Yes       # Additional attenuation\n"
              : "         No       # Additional attenuation\n";
  if (options.useExtRefOnGenerator) {
    text += "        Yes       # Use external reference on generator\n";
    text += FormatText("     %7.1f       # External reference frequency (MHz)\n",
                       generator.GetReferenceFrequency());
  } else {
    text += "         No       # Use external reference on generator\n";
  }
  return text;
}

void WriteDeviceSettings() { output::WriteResultReport(DeviceSettingsText()); }

std::string TcxoTuneDacText(int dacValue, bool passed) {
  return "\n\nTCXO_TUNE_DAC_VALUE  # DAC tune value for TCXO frequency (0...255)\n" +
         FormatText(" %d ", dacValue) +
         (passed ? "PASSED          # value state\n" : "FAILED***       # value state\n");
}

std::string IfFrequencyResponseHeaderText() {
  return "\n\nIF_FREQ_RESP  # Alignment of IF frequency response\n";
}

std::string IfFrequencyResponseResultText(bool passed) {
  // The failure comment is German in the tools' format.
  return passed ? "   PASSED     # Result\n" : "   FAILED     # Ergebnis\n";
}

std::string TgCalPathAttenuationText(double levelError, bool passed) {
  return "\n\nTG_CAL_PATH_ATTENUATION     # correction data for the internal connection between "
         "TG output and RF input (dB)\n" +
         FormatText(" %+6.2f ", levelError) +
         (passed ? "PASSED              # value state\n" : "NOT OK***           # value state\n");
}

// With a title, the text starts with two blank lines; when read-back is off it ends there, with no
// title and no column header. Without a title, as in the calibration tables, the frequency column
// is left out and the prefixes are shorter.
std::string CorrectionTableHeaderText(bool withTitle) {
  const RunOptions& options = GetRunOptions();
  std::string text;
  if (withTitle) {
    text += "\n\n";
    if (!options.ReadBackOn()) return text;
    text += "LEVEL_CORRECTION_CHARACTERISTICS  # Correction data (dB)\n";
  }
  const char* ruleStart = withTitle ? "#-------------------------" : "#-------------";
  const char* gainStart = withTitle ? "|\n#           |  PreampGain " : "|\n#  PreampGain ";
  const char* attenuationStart = withTitle ? "#  f / MHz  |  RfAtt      " : "#  RfAtt      ";

  const SettingList* settings = HeaderSettings();
  const std::size_t n = settings != nullptr ? settings->size() : 0;
  const PreampSplit split = SplitByPreamp(settings);

  // The rule grows by 9 dashes per setting. The gain line shows the gain of the first off setting
  // and the first on setting only, padded by the other settings in each group.
  text += ruleStart + Repeat("---------", n) + gainStart;
  if (!split.off.empty()) {
    text += FormatText("%2.0f dB", (*settings)[split.off.front()].preampGain);
    text += Repeat("        ", split.off.size() - 1);
  }
  text += "   |  PreampGain";
  if (!split.on.empty()) text += FormatText(" %2.0f dB", (*settings)[split.on.front()].preampGain);
  text += Repeat("    ", split.on.size());
  text += "|           |\n";

  text += attenuationStart;
  // The attenuation line names every setting's RF attenuation, off group first, in the same order
  // the rows use.
  for (std::size_t k : split.off)
    text += FormatText("%2.0f dB", (*settings)[k].rfAttenuation) + "   ";
  text += "|  ";
  for (std::size_t k : split.on)
    text += FormatText("%2.0f dB", (*settings)[k].rfAttenuation) + "   ";
  text += "| state     |\n";

  text += ruleStart + Repeat("---------", n) + "|\n";
  return text;
}

void WriteCorrectionTableHeader(bool withTitle) {
  output::WriteResultReport(CorrectionTableHeaderText(withTitle));
}

// Values are indexed by the setting's position in the list, so they need an entry for each
// setting.
std::string CorrectionRowText(double frequency, const SettingList* settings,
                              const CheckedVector<double>& values, bool passed) {
  const PreampSplit split = SplitByPreamp(settings);
  // A setting without value keeps its column's width, so that the columns stay readable.
  const auto cell = [&values](std::size_t k) {
    // An entry equal to kMissingValue is written as the mark instead of a number, keeping the
    // cell's width.
    return values[k] == kMissingValue ? std::string(kMissingValueMark) + "  "
                                      : platform::FixedText(values[k], 2, 6, true) + "  ";
  };
  std::string text = "|   " + platform::FixedText(frequency / 1e6, 1, 7) + " |            ";
  for (std::size_t k : split.off) text += cell(k);
  text += " |  ";
  for (std::size_t k : split.on) text += cell(k);
  text += passed ? "| PASSED    |\n" : "| NOT OK*** |\n";
  return text;
}

// Zero when the analyzer has no list for this range and path.
std::size_t SettingCount(std::uint32_t range, std::uint32_t path) {
  const SettingList* settings = instruments::GetAnalyzer().GetSettings(range, path);
  return settings != nullptr ? settings->size() : 0;
}

// The table-closing lines all draw one more dash block than the m settings they are given.
std::string TableEndText(std::size_t m) {
  return "#--------------------------------" + Repeat("--------", m + 1) + "|";
}

std::string TableAbortedText(std::size_t m) {
  return "#-------------" + Repeat("------------", m + 1);
}

std::string TableFailedText(std::size_t m, std::string_view time, std::string_view reason) {
  return "#--------------------------" + Repeat("--------", m + 1) +
         "Correction data acquisition FAILED - time " + std::string(time) + "\n" +
         std::string(reason) + "\n";
}

std::string RunFailedText(std::string_view time, std::string_view reason) {
  return "\n\nCorrection data acquisition FAILED - time " + std::string(time) + "\n" +
         std::string(reason) + "\n";
}

std::string TableServiceFailedText(std::size_t m) {
  return "#----------------------------" + Repeat("--------", m + 1);
}

// The header comes from path 0's range-0 list, while the row and the closing rule use the settings
// of the given range and path.
std::string CalibrationTableText(const CheckedVector<double>& values, CalibrationTable kind,
                                 bool passed, std::uint32_t range, std::uint32_t path) {
  std::string text = "\n\n";
  if (kind == CalibrationTable::CalFrequency) {
    text += FormatText(
        "LEVEL_CORRECTION_AT_CAL_FREQ  # Correction data (level error at cal frequency, dB) %s:\n",
        PathLabel(path));
  } else {
    text += FormatText(
        "CAL_GEN_LEVEL_CORRECTION  # Correction data (level error of cal signal, dB) %s\n",
        PathLabel(path));
  }
  text += CorrectionTableHeaderText(false);

  const SettingList* settings = instruments::GetAnalyzer().GetSettings(range, path);
  const PreampSplit split = SplitByPreamp(settings);
  text += "|             ";
  for (std::size_t k : split.off) text += FormatText("%+2.2f", values[k]) + "   ";
  text += "|  ";
  for (std::size_t k : split.on) text += FormatText("%+2.2f", values[k]) + "   ";
  text += "|";
  text += passed ? " PASSED    |\n" : " FAILED*** |\n";
  // The closing rule is sized by the given range and path's settings, 8 dashes each.
  text += "#----------------------------" + Repeat("--------", SettingCount(range, path)) + "|";
  return text;
}

void WriteCalibrationTable(const CheckedVector<double>& values, CalibrationTable kind, bool passed,
                           std::uint32_t range, std::uint32_t path) {
  const std::string text = CalibrationTableText(values, kind, passed, range, path);
  output::WriteResultReport(text);
  // Every calibration table written is also appended to the run's facts, so these collect all
  // tables in the order written.
  GetAcquisitionState().facts.calibrationTables += text;
}

std::string CalibrationTableConsoleText(const CheckedVector<double>& values, CalibrationTable kind,
                                        std::uint32_t range, std::uint32_t path) {
  std::string text =
      kind == CalibrationTable::CalFrequency
          ? FormatText("\nCorrection data (level error at cal frequency) %s:\n\n", PathLabel(path))
          : FormatText("\nCorrection data (level error of cal signal) %s:\n\n", PathLabel(path));
  const PreampSplit split = SplitByPreamp(instruments::GetAnalyzer().GetSettings(range, path));
  text += "PreAmp Off: ";
  for (std::size_t i = 0; i < split.off.size(); ++i) {
    text += FormatText("%+2.2f  ", values[split.off[i]]);
    // After every sixth off value the line breaks and indents under the first value.
    if ((i + 1) % 6 == 0) text += "\n            ";
  }
  text += "\n";
  text += "PreAmp On:  ";
  for (std::size_t k : split.on) text += FormatText("%+2.2f  ", values[k]);
  text += "\n\n";
  return text;
}

void PrintCalibrationTable(const CheckedVector<double>& values, CalibrationTable kind,
                           bool /*passed*/, std::uint32_t range, std::uint32_t path) {
  output::PrintMessage(CalibrationTableConsoleText(values, kind, range, path),
                       output::ConsoleColor::Normal);
}

}  // namespace acquisition
