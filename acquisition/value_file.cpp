#include "acquisition/value_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/correction_data.h"
#include "acquisition/run_options.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "instruments/setting_grids.h"
#include "output/console_output.h"
#include "platform/file_system.h"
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
  // Flushes and closes; false when either failed (a full disk often shows only here).
  bool Close() {
    if (file_ == nullptr) return false;
    const bool flushed = std::fflush(file_) == 0;
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed) errno = error;
    return flushed && closed;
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

// The number a field starts with; NaN where it starts with none.
double FieldNumber(const std::string& field) {
  const char* end = nullptr;
  const double number = platform::TextToDouble(field.c_str(), &end);
  return end != field.c_str() ? number : std::nan("");
}

// The point of one line; empty when the line cannot be read, else why not.
std::string ParsePoint(const std::string& line, CorrectionPoint* point) {
  const std::vector<std::string> fields = PointFields(line);
  if (fields.size() != kPointLineFields) {
    return FormatText("%zu field%s instead of %zu", fields.size(), fields.size() == 1 ? "" : "s",
                      kPointLineFields);
  }
  *point = EmptyCorrectionPoint();
  point->frequency = FieldNumber(fields[0]);
  if (!std::isfinite(point->frequency)) return "no frequency";
  point->path = static_cast<std::uint32_t>(platform::TextToInt(fields[1].c_str()));
  point->range = static_cast<std::uint32_t>(platform::TextToInt(fields[2].c_str()));
  // Field 3 + k is slot k, whatever it holds.
  for (std::size_t slot = 0; slot < output::kMaxSettingsPerPoint; ++slot) {
    const double value = FieldNumber(fields[3 + slot]);
    point->values[slot] = std::isfinite(value) ? value : kMissingValue;
    point->inTolerance[slot] = point->values[slot] != kMissingValue ? 1 : 0;
  }
  return {};
}

// The most settings a range has without the preselector: its preamplifier-off and -on rows.
std::size_t MostSettingsWithoutPreselector() {
  std::size_t most = 0;
  for (std::size_t range = 0; !instruments::PreampOffTable(range).empty(); ++range) {
    most = std::max(
        most, instruments::PreampOffTable(range).size() + instruments::PreampOnTable(range).size());
  }
  return most;
}

// Lines 2 to 4 as the writer composed them (see ValueFileHeaderText).
void ParseHeaderLine(std::size_t lineNumber, const std::string& line, ValueFileHeader* header) {
  const std::string text = WithoutLineFeed(line);
  if (lineNumber == 2) {
    const std::size_t semicolon = text.find(';');
    header->analyzerIdentification = text.substr(0, semicolon);
    header->analyzerOptions = semicolon == std::string::npos ? "" : text.substr(semicolon + 1);
  } else if (lineNumber == 3) {
    header->generatorIdentification = text;
  } else if (lineNumber == 4) {
    double* const numbers[] = {&header->startFrequency, &header->stopFrequency,
                               &header->tgAttenuation};
    std::size_t start = 0;
    for (double* number : numbers) {
      *number = platform::TextToDouble(text.c_str() + start);
      start = text.find(';', start);
      if (start == std::string::npos) break;
      ++start;
    }
  }
}

// The lines a reader could not take, for one box.
std::string RefusedLinesText(const std::string& fileName, const std::vector<std::string>& lines) {
  constexpr std::size_t kNamed = 10;
  std::string text = FormatText("These lines of %s are not shown:", fileName.c_str());
  for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i) text += "\n" + lines[i];
  if (lines.size() > kNamed) text += FormatText("\nand %zu more", lines.size() - kNamed);
  return text;
}

// Says at once that the value file was not written, and why.
void ReportWriteFailure(output::StatusSink* owner, const std::string& fileName, int error) {
  // A short write need not set errno.
  const std::string text = FormatText("Couldn't write file %s: %s!", fileName.c_str(),
                                      std::strerror(error != 0 ? error : EIO));
  output::PrintMessage(text + "\n", output::ConsoleColor::Error);
  if (owner != nullptr) output::ShowMessageBox(owner, text, "Error", output::MessageBoxIcon::Error);
}

}  // namespace

// Whether a point can only come from an analyzer with the preselector paths.
bool ShowsPreselector(const CorrectionPoint& point) {
  if (point.path != 0) return true;
  static const std::size_t most = MostSettingsWithoutPreselector();
  for (std::size_t slot = most; slot < output::kMaxSettingsPerPoint; ++slot) {
    if (point.values[slot] != kMissingValue) return true;
  }
  return false;
}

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
  std::string line = platform::FixedText(point.frequency, 0) + ';' +
                     std::to_string(static_cast<int>(point.path)) + ';' +
                     std::to_string(static_cast<int>(point.range));
  for (double value : point.values) {
    const bool carried = std::isfinite(value) && std::fabs(value) <= kLargestFileValue;
    line += ';' + platform::FixedText(carried ? value : kMissingValue, 6);
  }
  std::replace(line.begin(), line.end(), '.', ',');
  return line;
}

bool WriteCsvFile(output::StatusSink* owner, const std::string& fileName,
                  const CorrectionPoint* list, const ValueFileHeader* header) {
  // Beside the file, so that the rename stays on its file system.
  const std::string temporary = fileName + ".tmp";
  // Binary on every system: the format's lines end in a line feed alone, and a reader refuses
  // a file whose first line ends otherwise (see ReadCsvFile), so Windows writes the same bytes.
  File file(temporary, "wb");
  if (file.get() == nullptr) {
    output::PrintMessage(
        FormatText("Couldn't create file %s: %s!\n", fileName.c_str(), std::strerror(errno)),
        output::ConsoleColor::Error);
    output::ShowMessageBox(owner, FormatText("Couldn't create file %s!", fileName.c_str()),
                           "Attention!", output::MessageBoxIcon::Warning);
    return false;
  }
  errno = 0;
  bool written =
      file.Write(ValueFileHeaderText(header != nullptr ? *header : CurrentValueFileHeader()));
  if (list != nullptr) {
    for (const CorrectionPoint* node = list->first; node != nullptr && written; node = node->next) {
      std::string line = PointLineText(*node);
      if (node->next != nullptr) line += "\n";  // the last line has none
      written = file.Write(line);
    }
  }
  int error = written ? 0 : errno;
  // Closed before it is renamed or removed.
  if (written) {
    written = file.Close();
    error = errno;
  } else {
    file.Close();
  }
  if (written && !platform::RenameReplacing(temporary, fileName)) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::remove(temporary.c_str());
    ReportWriteFailure(owner, fileName, error);
  }
  return written;
}

bool ReadCsvFile(output::StatusSink* owner, const std::string& fileName, CorrectionPoint* node,
                 FrequencyBounds* bounds, ValueFileOrigin* origin) {
  File file(fileName, "rb");  // as written: no line end translated (see WriteCsvFile)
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

  ValueFileHeader header;
  std::string identity;
  bool preselector = false;
  std::vector<std::string> refused;
  std::size_t lineNumber = 1;
  CorrectionPoint* current = node;
  while (file.ReadLine(&line, &tooLong, kMaxValueFileLine)) {
    ++lineNumber;
    if (tooLong) {
      refused.push_back(
          FormatText("line %zu: longer than %zu characters", lineNumber, kMaxValueFileLine));
      continue;
    }
    if (lineNumber <= 4) {
      ParseHeaderLine(lineNumber, line, &header);
      if (lineNumber == 2) identity = AnalyzerIdentity(line);
      continue;
    }

    if (WithoutLineFeed(line).empty()) continue;
    CorrectionPoint point;
    const std::string fault = ParsePoint(line, &point);
    if (!fault.empty()) {
      refused.push_back(FormatText("line %zu: %s", lineNumber, fault.c_str()));
      continue;
    }
    preselector = preselector || ShowsPreselector(point);
    if (current != nullptr) current = AppendCorrectionPoint(current, point);
    if (bounds != nullptr) {
      bounds->lower = std::min(bounds->lower, point.frequency);
      bounds->upper = std::max(bounds->upper, point.frequency);
    }
  }
  if (origin != nullptr) {
    origin->header = header;
    origin->analyzer.ConfigureModel(identity, preselector);
  }
  if (!refused.empty()) {
    output::ShowMessageBox(owner, RefusedLinesText(fileName, refused), "Attention!",
                           output::MessageBoxIcon::Warning);
  }
  return true;
}

}  // namespace acquisition
