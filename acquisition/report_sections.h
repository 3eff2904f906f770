// The sections of the result report that need instrument data, each composed as finished text by
// a small function (testable without a file) and written by a thin writer through
// WriteResultReport. Tools read the report by its keywords and columns, so every text is exact
// down to its spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "acquisition/correction_data.h"
#include "instruments/setting_grids.h"

namespace acquisition {

inline constexpr const char* kSoftwareVersion = "WQT_2.52_00";

// The base name of the report, transcript and value file: "wqt_" and the serial number. The
// serial number is an instrument answer, so it is made safe as a file name: every character other
// than a letter, digit, '-', '_' or '.' (separators, drive colons, blanks, control and non-ASCII
// bytes) becomes '_', and so does a leading '.', so that the name stays one plain file in the
// working folder. Only the first 128 characters of the serial number are used.
std::string ResultFileBase(std::string_view serialNumber);

// "Byp 50", "Fil 50", "Byp 75", "Fil 75" for paths 0 to 3; empty beyond.
const char* PathLabel(std::uint32_t path);

// What the header block shows of both instruments.
struct ReportHeader {
  std::string analyzerIdentification;
  double analyzerMinFrequency = 0.0;  // Hz
  double analyzerMaxFrequency = 0.0;  // Hz
  bool additionalAttenuation = false;
  std::string generatorIdentification;
  double generatorMinFrequency = 0.0;  // Hz
  double generatorMaxFrequency = 0.0;  // Hz
  bool externalReference = false;      // the generator accepts an external reference
  std::string frontendSerial;
};
// The header data of the analyzer and generator as identified.
ReportHeader CurrentReportHeader();
// From the first rule line to the SOFTWARE_VERSION section.
std::string HeaderBlockText(const ReportHeader& header);
// The header's lines of each instrument, as the report and the console show them: identification,
// frequency limits (and the analyzer's additional attenuator); the generator's external reference.
std::string AnalyzerHeaderLines(const ReportHeader& header);
std::string GeneratorHeaderLines(const ReportHeader& header);
std::string ExternalReferenceLine(const ReportHeader& header);
void WriteHeaderBlock();

// The clock of the time stamps: local time now, unless a test has set another source.
std::tm ReportClock();
// Replaces the clock source; an empty function restores local time (tests).
void SetReportClock(std::function<std::tm()> clock);
// "MM/DD/YY" and "HH:MM:SS".
std::string DateText(const std::tm& time);
std::string TimeText(const std::tm& time);
std::string StartTimeText(const std::tm& time);
std::string StopTimeText(const std::tm& time);
void WriteStartTime();
void WriteStopTime();

// DEVICE_SETTINGS: the effective frequency span, the generator level, the four limits, the
// additional attenuator and the external reference of the generator.
std::string DeviceSettingsText();
void WriteDeviceSettings();

std::string TcxoTuneDacText(int dacValue, bool passed);
// IF_FREQ_RESP: the keyword line, written before the alignment is judged, then its verdict line
// (a failure after a pass adds a second verdict line).
std::string IfFrequencyResponseHeaderText();
std::string IfFrequencyResponseResultText(bool passed);
std::string TgCalPathAttenuationText(double levelError, bool passed);

// The column header of the correction table, always for the settings of (range 0, path 0). With
// title it opens LEVEL_CORRECTION_CHARACTERISTICS, or is only "\n\n" when read-back is off.
std::string CorrectionTableHeaderText(bool withTitle);
void WriteCorrectionTableHeader(bool withTitle);

// What a row of LEVEL_CORRECTION_CHARACTERISTICS shows for a setting without value (kMissingValue):
// as wide as a value ("%+6.2f"), and free of the words and rules that tools look for.
inline constexpr const char* kMissingValueMark = "   ---";

// One row of LEVEL_CORRECTION_CHARACTERISTICS: the values of the point's settings, preamplifier
// off first, then on, and "PASSED   " or "NOT OK***".
std::string CorrectionRowText(double frequency, const instruments::SettingList* settings,
                              const CheckedVector<double>& values, bool passed);

// The number of settings of (range, path); 0 without a list.
std::size_t SettingCount(std::uint32_t range, std::uint32_t path);
// The closing lines of the correction table; m is the number of settings that the caller names.
std::string TableEndText(std::size_t m);      // normal end
std::string TableAbortedText(std::size_t m);  // aborted by the user
std::string TableFailedText(std::size_t m, std::string_view time, std::string_view reason);
// The end of a run that an instrument fault or an internal error cut short, for the report:
// "\n\nCorrection data acquisition FAILED - time %s\n" and the reason line.
std::string RunFailedText(std::string_view time, std::string_view reason);
std::string TableServiceFailedText(std::size_t m);  // service function 2.0.5.5 failed

// Which level errors a calibration table holds.
enum class CalibrationTable : int { CalFrequency = 0, CalSignal = 1 };

// LEVEL_CORRECTION_AT_CAL_FREQ or CAL_GEN_LEVEL_CORRECTION with the values of the settings of
// (range, path), under the header of (range 0, path 0).
std::string CalibrationTableText(const CheckedVector<double>& values, CalibrationTable kind,
                                 bool passed, std::uint32_t range, std::uint32_t path);
void WriteCalibrationTable(const CheckedVector<double>& values, CalibrationTable kind, bool passed,
                           std::uint32_t range, std::uint32_t path);
// The console and transcript form of the same table.
std::string CalibrationTableConsoleText(const CheckedVector<double>& values, CalibrationTable kind,
                                        std::uint32_t range, std::uint32_t path);
void PrintCalibrationTable(const CheckedVector<double>& values, CalibrationTable kind, bool passed,
                           std::uint32_t range, std::uint32_t path);

}  // namespace acquisition
