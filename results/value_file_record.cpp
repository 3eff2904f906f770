/*
 * Converts between the store's runs and value files. ValueFileText rebuilds a run's file from its
 * header and one line per point, going through ToCorrectionPoint. ReadValueFileRun reads a file
 * twice: once as raw bytes, and once through ValueFileList::Read, which parses it with the
 * acquisition reader and a sink that keeps any error box. It then fills a RunRecord from the
 * header and the parsed list, and keeps the raw text only where the rebuild differs from it.
 * ValueFileList holds its list with the head as a member, so its destructor frees only the nodes
 * behind that head.
 */
#include "results/value_file_record.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "acquisition/correction_data.h"
#include "acquisition/value_file.h"
#include "output/status.h"
#include "platform/number_text.h"

namespace results {
namespace {

using platform::FormatText;

using output::CorrectionPoint;

// Keeps what the value-file reader would show in its boxes, instead of asking an operator.
class CollectingSink : public output::StatusSink {
 public:
  // Status messages are dropped; only the message boxes can carry the reader's error.
  std::intptr_t Send(std::uint32_t, const char*) override { return 0; }
  void ShowMessageBox(std::string_view text, std::string_view title,
                      output::MessageBoxIcon icon) override {
    // Only error boxes and the open-failure box are kept; a later one overwrites an earlier one,
    // so error() holds the last.
    if (icon == output::MessageBoxIcon::Error || title == "Couldn't open file") {
      error_ = std::string(title) + ": " + std::string(text);
    }
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Settings past kMaxSettingsPerPoint are dropped, slots with no setting keep the empty point's
// contents, and a setting without a value is written as kMissingValue. Only the tolerance verdict
// is carried over.
CorrectionPoint ToCorrectionPoint(const PointResult& point) {
  CorrectionPoint line = acquisition::EmptyCorrectionPoint();
  line.frequency = point.frequency;
  line.path = point.path;
  line.range = point.range;
  for (std::size_t slot = 0; slot < point.settings.size() && slot < output::kMaxSettingsPerPoint;
       ++slot) {
    const SettingResult& setting = point.settings[slot];
    line.values[slot] = setting.value.value_or(acquisition::kMissingValue);
    line.inTolerance[slot] = setting.inTolerance ? 1 : 0;
  }
  return line;
}

// The header as written: the file's first four lines, each with its line feed.
std::string HeaderLines(const std::string& text) {
  // Example: "a\nb\nc\nd\ne" has feeds at 1, 3, 5 and 7, so end becomes 8 and the result is
  // "a\nb\nc\nd\n". Text with fewer than four feeds is returned whole.
  std::size_t end = 0;
  for (int line = 0; line < 4 && end < text.size(); ++line) {
    const std::size_t feed = text.find('\n', end);
    end = feed == std::string::npos ? text.size() : feed + 1;
  }
  return text.substr(0, end);
}

// Field `index` (from 0) of a comma-separated identification: maker, model, serial, firmware.
std::string IdentificationField(const std::string& identification, std::size_t index) {
  // Example: "A,B,100001,2.40" with index 3 skips three commas and starts at "2.40". No later
  // comma leaves a count past the end, which substr clamps. An index past the last field gives an
  // empty string.
  std::size_t start = 0;
  for (std::size_t field = 0; field < index; ++field) {
    start = identification.find(',', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return identification.substr(start, identification.find(',', start) - start);
}

// Seconds since the epoch of the file's modification time, converted through file_clock::to_sys; 0
// when the time cannot be read.
std::int64_t LastWritten(const std::string& fileName) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(fileName, error);
  if (error) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(written).time_since_epoch())
      .count();
}

// Frees a list that ReadCsvFile filled from a fresh head on the stack: the nodes behind it.
void FreeTail(CorrectionPoint* head) {
  // The head is not deleted because it is not heap-owned. Resetting next makes a second call a
  // no-op.
  CorrectionPoint* node = head->next;
  while (node != nullptr) {
    CorrectionPoint* next = node->next;
    delete node;
    node = next;
  }
  head->next = nullptr;
}

}  // namespace

std::string ValueFileText(const RunRecord& run) {
  // Kept text takes precedence, because it is exactly what the file held; an empty header means
  // the run never wrote a file.
  if (!run.end.valueFileText.empty()) return run.end.valueFileText;
  if (run.end.valueFileHeader.empty()) return {};
  std::string text = run.end.valueFileHeader;
  for (std::size_t i = 0; i < run.end.points.size(); ++i) {
    // Feeds go between lines, so the text ends without one, matching how the writer ends the file.
    if (i > 0) text += '\n';  // the last line has none
    text += acquisition::PointLineText(ToCorrectionPoint(run.end.points[i]));
  }
  return text;
}

// Walks the list from the node that head->first names; a null head gives no points.
std::vector<PointResult> PointsOfList(const CorrectionPoint* head) {
  std::vector<PointResult> points;
  if (head == nullptr) return points;
  for (const CorrectionPoint* node = head->first; node != nullptr; node = node->next) {
    PointResult point;
    point.path = node->path;
    point.range = node->range;
    point.frequency = node->frequency;
    // Trailing missing slots are trimmed, inner ones are not. Slots holding 1.0, missing, 2.0 and
    // then only missing give used = 3, and slot 1 becomes a setting without a value.
    std::size_t used = output::kMaxSettingsPerPoint;
    while (used > 0 && node->values[used - 1] == acquisition::kMissingValue) --used;
    for (std::size_t slot = 0; slot < used; ++slot) {
      SettingResult setting;
      if (node->values[slot] != acquisition::kMissingValue) setting.value = node->values[slot];
      setting.inTolerance = node->inTolerance[slot] != 0;
      point.settings.push_back(setting);
    }
    points.push_back(std::move(point));
  }
  return points;
}

Result<RunRecord> ReadValueFileRun(const std::string& fileName) {
  // The raw bytes are kept so they can be compared with the rebuilt text afterwards.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return Result<RunRecord>::Failure("Couldn't open file " + fileName);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Result<RunRecord>::Failure("Couldn't read file " + fileName);

  // The same file is then parsed the way the window's Open parses it.
  Result<std::unique_ptr<ValueFileList>> read = ValueFileList::Read(fileName);
  if (!read) return Result<RunRecord>::Failure(read.error());
  const ValueFileList& file = **read;
  const acquisition::ValueFileHeader& header = file.header();

  RunRecord run;
  run.start.analyzerIdentification = header.analyzerIdentification;
  run.start.analyzerOptions = header.analyzerOptions;
  run.start.generatorIdentification = header.generatorIdentification;
  run.start.serialNumber = file.analyzer().GetSerialNumber();
  run.start.model = file.analyzer().GetModel();
  // Field 3 of the identification is the firmware version.
  run.start.firmwareVersion = IdentificationField(header.analyzerIdentification, 3);
  run.start.startTime = LastWritten(fileName);
  // Line 4 holds the span and the TG attenuation that the run was given; the TG path's measured
  // attenuation is in no value file.
  run.start.options = {{"imported from", fileName},
                       {"startFrequency", FormatText("%.6g", header.startFrequency)},
                       {"stopFrequency", FormatText("%.6g", header.stopFrequency)},
                       {"tgAttenuation", FormatText("%.6g", header.tgAttenuation)}};
  // A file has only one time, its last write, so the run starts and stops at that time.
  run.end.stopTime = run.start.startTime;
  run.end.outcome = Outcome::Imported;
  run.end.valueFileHeader = HeaderLines(text);
  run.end.points = PointsOfList(file.list());
  // A file that our writer would not give back byte for byte is kept as it is.
  if (ValueFileText(run) != text) run.end.valueFileText = text;
  return run;
}

Result<std::unique_ptr<ValueFileList>> ValueFileList::Read(const std::string& fileName) {
  // Checking the open first gives a distinct message; otherwise the failure would surface only
  // through the reader's sink.
  if (!std::ifstream(fileName, std::ios::binary)) {
    return Result<std::unique_ptr<ValueFileList>>::Failure("Couldn't open file " + fileName);
  }
  std::unique_ptr<ValueFileList> file(new ValueFileList);
  CollectingSink sink;
  // The sink's text is empty when the reader failed without showing an error box.
  if (!acquisition::ReadCsvFile(&sink, fileName, &file->head_, nullptr, &file->origin_)) {
    return Result<std::unique_ptr<ValueFileList>>::Failure(fileName + " is no value file (" +
                                                           sink.error() + ")");
  }
  return file;
}

std::unique_ptr<ValueFileList> ValueFileList::OfRun(const RunRecord& run) {
  std::unique_ptr<ValueFileList> file(new ValueFileList);
  bool preselector = false;
  // current is the tail; each append returns the node that the next point goes after.
  CorrectionPoint* current = &file->head_;
  for (const PointResult& stored : run.end.points) {
    const CorrectionPoint point = ToCorrectionPoint(stored);
    // The preselector counts as present once any point shows it.
    preselector = preselector || acquisition::ShowsPreselector(point);
    current = acquisition::AppendCorrectionPoint(current, point);
  }
  // The reader takes the analyzer from the first three fields of the identification.
  const std::string& identification = run.start.analyzerIdentification;
  // Finds the third comma: "A,B,100001,2.40" ends at the comma before "2.40", so the model string
  // is "A,B,100001". With fewer than three commas, end stays npos and the whole identification is
  // used.
  std::size_t end = std::string::npos;
  for (std::size_t commas = 0, from = 0; commas < 3; ++commas, from = end + 1) {
    end = identification.find(',', from);
    if (end == std::string::npos) break;
  }
  file->origin_.analyzer.ConfigureModel(identification.substr(0, end), preselector);
  return file;
}

ValueFileList::~ValueFileList() { FreeTail(&head_); }

}  // namespace results
