#include "acquisition/value_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/correction_data.h"
#include "acquisition/run_options.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"

namespace acquisition {
namespace {

using output::CorrectionPoint;
using platform::FormatText;

// Closes the file on every way out.
class File {
 public:
  File(const std::string& name, const char* mode) : file_(std::fopen(name.c_str(), mode)) {}
  ~File() {
    if (file_ != nullptr) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return file_; }

  bool Write(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  }

  // The next line with its line feed; false at the end of the file. A line longer than `limit`
  // characters is read to its end but not kept: `tooLong` tells.
  bool ReadLine(std::string* line, bool* tooLong, std::size_t limit) {
    line->clear();
    *tooLong = false;
    std::size_t length = 0;
    int c = 0;
    while ((c = std::fgetc(file_)) != EOF) {
      ++length;
      if (length > limit) {
        *tooLong = true;
        line->clear();
      } else {
        line->push_back(static_cast<char>(c));
      }
      if (c == '\n') break;
    }
    return length > 0;
  }

 private:
  std::FILE* file_;
};

std::string WithoutLineFeed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

// The identification on line 2 up to its third comma: the maker, model and serial number fields.
std::string AnalyzerIdentity(const std::string& line) {
  std::size_t commas = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ',' && ++commas == 3) return line.substr(0, i);
  }
  return WithoutLineFeed(line);
}

// The ';'-separated fields of a point line (line feed removed), decimal commas made points.
std::vector<std::string> PointFields(const std::string& line) {
  std::string text = WithoutLineFeed(line);
  std::replace(text.begin(), text.end(), ',', '.');
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    fields.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// The point of one line; false when the line holds no usable frequency.
bool ParsePoint(const std::string& line, CorrectionPoint* point) {
  const std::vector<std::string> fields = PointFields(line);
  *point = EmptyCorrectionPoint();
  point->frequency = platform::TextToDouble(fields[0].c_str());
  if (!std::isfinite(point->frequency)) return false;
  if (fields.size() > 1) {
    point->path = static_cast<std::uint32_t>(platform::TextToInt(fields[1].c_str()));
  }
  if (fields.size() > 2) {
    point->range = static_cast<std::uint32_t>(platform::TextToInt(fields[2].c_str()));
  }
  // A missing value leaves its slot to the next field.
  std::size_t slot = 0;
  for (std::size_t f = 3; f < fields.size() && slot < output::kMaxSettingsPerPoint; ++f) {
    const double value = platform::TextToDouble(fields[f].c_str());
    point->values[slot] = std::isfinite(value) ? value : kMissingValue;
    if (point->values[slot] != kMissingValue) {
      point->inTolerance[slot] = 1;
      ++slot;
    }
  }
  return true;
}

}  // namespace

ValueFileHeader CurrentValueFileHeader() {
  ValueFileHeader header;
  header.analyzerIdentification = instruments::GetAnalyzer().GetIdentification();
  header.analyzerOptions = GetAcquisitionState().analyzerOptions;
  header.generatorIdentification = instruments::GetGenerator().GetIdentification();
  header.startFrequency = GetStartFrequency();
  header.stopFrequency = GetStopFrequency();
  header.tgAttenuation = GetRunOptions().tgAttenuation;
  return header;
}

std::string ValueFileHeaderText(const ValueFileHeader& header) {
  return FormatText("v%i\n", kValueFileVersion) + header.analyzerIdentification + ";" +
         header.analyzerOptions + "\n" + header.generatorIdentification + "\n" +
         FormatText("%.2f;%.2f;%.2f\n", header.startFrequency, header.stopFrequency,
                    header.tgAttenuation);
}

std::string PointLineText(const CorrectionPoint& point) {
  std::string line = FormatText("%.0f;%i;%i", point.frequency, static_cast<int>(point.path),
                                static_cast<int>(point.range));
  for (double value : point.values) line += FormatText(";%.6f", value);
  std::replace(line.begin(), line.end(), '.', ',');
  return line;
}

void WriteCsvFile(output::StatusSink* owner, const std::string& fileName,
                  const CorrectionPoint* list) {
  File file(fileName, "w");
  if (file.get() == nullptr) {
    output::ShowMessageBox(owner, FormatText("Couldn't create file %s!", fileName.c_str()),
                           "Attention!", output::MessageBoxIcon::Warning);
    return;
  }
  if (!file.Write(ValueFileHeaderText(CurrentValueFileHeader()))) return;
  if (list == nullptr) return;
  for (const CorrectionPoint* node = list->first; node != nullptr; node = node->next) {
    std::string line = PointLineText(*node);
    if (node->next != nullptr) line += "\n";  // the last line has none
    if (!file.Write(line)) return;
  }
}

bool ReadCsvFile(output::StatusSink* owner, const std::string& fileName, CorrectionPoint* node,
                 FrequencyBounds* bounds) {
  File file(fileName, "r");
  if (file.get() == nullptr) {
    output::ShowMessageBox(owner, FormatText("Couldn't open file %s!", fileName.c_str()),
                           "Attention!", output::MessageBoxIcon::Warning);
    return false;
  }

  std::string line;
  bool tooLong = false;
  // An empty file names no version either.
  if (!file.ReadLine(&line, &tooLong, kMaxValueFileLine) || tooLong ||
      line != FormatText("v%i\n", kValueFileVersion)) {
    output::ShowMessageBox(
        owner,
        FormatText("This version of the correction data acquisition is only\nable to read files "
                   "of format version v%i!",
                   kValueFileVersion),
        "Couldn't open file", output::MessageBoxIcon::Error);
    return false;
  }

  std::size_t lineNumber = 1;
  CorrectionPoint* current = node;
  while (file.ReadLine(&line, &tooLong, kMaxValueFileLine)) {
    ++lineNumber;
    if (tooLong) continue;
    if (lineNumber == 2) {
      instruments::GetAnalyzer().ConfigureModel(AnalyzerIdentity(line));
      continue;
    }
    if (lineNumber <= 4) continue;  // generator and span: shown by the run, not needed here

    if (WithoutLineFeed(line).empty()) continue;
    CorrectionPoint point;
    if (!ParsePoint(line, &point)) continue;
    if (current != nullptr) current = AppendCorrectionPoint(current, point);
    if (bounds != nullptr) {
      bounds->lower = std::min(bounds->lower, point.frequency);
      bounds->upper = std::max(bounds->upper, point.frequency);
    }
  }
  return true;
}

}  // namespace acquisition
