// Value files: the correction values of a run in a small text file (format version 2) that can be
// loaded again to show a past acquisition without instruments. Fields are separated by ';'; the
// values of the point lines use a decimal comma.
#pragma once

#include <cstddef>
#include <string>

#include "instruments/analyzer_control.h"
#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

inline constexpr int kValueFileVersion = 2;
// A longer line of a value file is not read; see ReadCsvFile.
inline constexpr std::size_t kMaxValueFileLine = 2048;

// The four header lines' contents.
struct ValueFileHeader {
  std::string analyzerIdentification;
  std::string analyzerOptions;  // the analyzer's "*OPT?" answer
  std::string generatorIdentification;
  double startFrequency = 0.0;  // Hz
  double stopFrequency = 0.0;   // Hz
  double tgAttenuation = 0.0;   // dB
};
// The header of the current run: both identifications, the option list and the effective span.
ValueFileHeader CurrentValueFileHeader();
// Lines 1 to 4, each with its line feed (these keep the decimal point).
std::string ValueFileHeaderText(const ValueFileHeader& header);
// The largest value magnitude a point line carries, in dB: far beyond any correction value, and
// 18 of them keep a line well within kMaxValueFileLine.
inline constexpr double kLargestFileValue = 1e9;
// The line of one point, without line feed: frequency, path, range and all 18 value slots, each
// slot in its own field whether it holds a value or the missing mark (-99999,000000). A value
// that is not a finite number, or lies beyond kLargestFileValue, is written as the missing mark:
// the file knows no other way to say "no value", and every line stays short enough to be read.
std::string PointLineText(const output::CorrectionPoint& point);
// A point line has exactly this many fields: frequency, path, range and the value slots.
inline constexpr std::size_t kPointLineFields = 3 + output::kMaxSettingsPerPoint;

// Writes the header (the current run's when `header` is null) and the points of the list that
// `list` belongs to (from its first node; none when the list is null or holds no point). The file
// is written under a temporary name beside it and takes the file's name only when every write and
// the close succeeded, so a failed write never replaces a good file. A file that cannot be created
// gets a warning box on `owner` (a console prompt without owner); a failed write is told at once
// on the console and, with an owner, in an error box, naming the file and the system's reason.
// False when the file was not written.
bool WriteCsvFile(output::StatusSink* owner, const std::string& fileName,
                  const output::CorrectionPoint* list, const ValueFileHeader* header = nullptr);

// The frequency span of the points read, widened by every point.
struct FrequencyBounds {
  double lower = 0.0;  // Hz
  double upper = 0.0;  // Hz
};

// What a value file tells besides its points, for showing it without the analyzer that wrote it.
struct ValueFileOrigin {
  // Its four header lines, so that the file can be written again as it was.
  ValueFileHeader header;
  // Configured as the analyzer that wrote the file (never the connected one, which the file
  // leaves alone): the model from the first three fields of line 2; the preselector paths where
  // the model has them and the points show them, by a point on another path than 0 or a value in
  // a slot beyond the most settings a range has without the preselector. The frontend generation
  // moves only the filter ranges' limits, not the settings, and is not told by the file.
  instruments::AnalyzerControl analyzer;
};

// Whether a point can only come from an analyzer with the preselector paths: a point on another
// path than 0, or a value in a slot beyond the most settings a range has without them.
bool ShowsPreselector(const output::CorrectionPoint& point);

// Reads a value file: appends one node per point line to the list that `node` belongs to (a
// fresh head takes the first point itself), widening `bounds` by every point's frequency, and
// fills `origin` when given. A file that cannot be opened, or whose first line is not exactly
// "v2" with its line feed (an empty file included), gets its message box and leaves the list and
// `origin` as they were; then the result is false. Every field of a point line keeps its slot: a
// value field that is not a finite number holds the missing mark. A point line that is not
// kPointLineFields fields, is longer than kMaxValueFileLine characters (line feed included) or
// has no finite frequency is not read; one warning box names such lines (the first ten, then how
// many more). Empty lines are skipped.
bool ReadCsvFile(output::StatusSink* owner, const std::string& fileName,
                 output::CorrectionPoint* node, FrequencyBounds* bounds,
                 ValueFileOrigin* origin = nullptr);

}  // namespace acquisition
