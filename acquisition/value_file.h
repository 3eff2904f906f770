// Value files: the correction values of a run in a small text file (format version 2) that can be
// loaded again to show a past acquisition without instruments. Fields are separated by ';'; the
// values of the point lines use a decimal comma.
#pragma once

#include <cstddef>
#include <string>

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
// The line of one point, without line feed: frequency, path, range and all 18 value slots.
std::string PointLineText(const output::CorrectionPoint& point);

// Writes the current run's header and the points of the list that `list` belongs to (from its
// first node; none when the list is null or holds no point). A file that cannot be created gets a
// warning box on `owner` (a console prompt without owner) and nothing is written.
void WriteCsvFile(output::StatusSink* owner, const std::string& fileName,
                  const output::CorrectionPoint* list);

// The frequency span of the points read, widened by every point.
struct FrequencyBounds {
  double lower = 0.0;  // Hz
  double upper = 0.0;  // Hz
};

// Reads a value file: configures the analyzer from the identification on line 2 and appends one
// node per point line to the list that `node` belongs to (a fresh head takes the first point
// itself), widening `bounds` by every point's frequency. A file that cannot be opened, or whose
// first line is not exactly "v2" with its line feed (an empty file included), gets its message box
// and leaves the list and the analyzer as they were; then the result is false. Lines of more than
// kMaxValueFileLine characters (line feed included) are skipped whole, and so are empty lines and
// point lines whose frequency is not a finite number; a value field that is not a finite number
// counts as a missing value.
bool ReadCsvFile(output::StatusSink* owner, const std::string& fileName,
                 output::CorrectionPoint* node, FrequencyBounds* bounds);

}  // namespace acquisition
