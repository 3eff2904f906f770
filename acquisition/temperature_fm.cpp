#include "acquisition/temperature_fm.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "acquisition/step_support.h"
#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "platform/number_text.h"

namespace acquisition {
namespace {

constexpr std::size_t kMaxCoefficientRows = 18;
// A coefficient (dB/K) beyond this is no coefficient but a broken file.
constexpr double kMaxCoefficient = 1000.0;
// A coefficient file is a header and 18 short rows; anything far larger is not read.
constexpr std::uintmax_t kMaxCoefficientFileBytes = 64 * 1024;
constexpr std::size_t kMaxCoefficientLineBytes = 1024;

// Reads the text as the C library's scanf reads "%d;%f;...;%d\n" after a "%s\n" header.
class CoefficientReader {
 public:
  explicit CoefficientReader(const std::string& text) : text_(text) {}

  void SkipHeader() {
    SkipBlanks();
    while (position_ < text_.size() && !std::isspace(Byte())) ++position_;
    SkipBlanks();
  }

  // A coefficient that parses but is NaN, infinite or beyond kMaxCoefficient ends the reading with
  // `problem` naming it.
  bool ReadRow(TemperatureCoefficientRow* row, std::string* problem) {
    long number = 0;
    long flag = 0;
    if (!ReadInteger(&number) || !Expect(';')) return false;
    for (std::size_t c = 0; c < std::size(row->coefficients); ++c) {
      const std::size_t start = position_;
      double value = 0;
      if (!ReadNumber(&value)) return false;
      if (!std::isfinite(value) || std::fabs(value) > kMaxCoefficient) {
        *problem = platform::FormatText("row %ld: coefficient c%zu is %s", number, c + 1,
                                        text_.substr(start, position_ - start).c_str());
        return false;
      }
      if (!Expect(';')) return false;
      row->coefficients[c] = static_cast<float>(value);
    }
    if (!ReadInteger(&flag)) return false;
    SkipBlanks();
    row->number = static_cast<std::int32_t>(number);
    row->preamp = flag != 0;
    return true;
  }

 private:
  unsigned char Byte() const { return static_cast<unsigned char>(text_[position_]); }
  void SkipBlanks() {
    while (position_ < text_.size() && std::isspace(Byte())) ++position_;
  }
  bool Expect(char c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool ReadInteger(long* value) {
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    *value = std::strtol(start, &end, 10);
    if (end == start) return false;
    position_ += static_cast<std::size_t>(end - start);
    return true;
  }
  bool ReadNumber(double* value) {
    const char* start = text_.c_str() + position_;
    const char* end = nullptr;
    *value = platform::TextToDouble(start, &end);
    if (end == start) return false;
    position_ += static_cast<std::size_t>(end - start);
    return true;
  }

  const std::string& text_;
  std::size_t position_ = 0;
};

// The service function that stores a coefficient: 3.0.13 for a positive one, 3.0.14 with the
// negated coefficient otherwise (so 0 goes as "-0.000000").
std::string CoefficientQuery(std::int32_t tableId, float coefficient) {
  if (coefficient > 0) {
    return platform::FormatText("diag:serv:sfun? '3.0.13.%i.%f'", tableId,
                                static_cast<double>(coefficient));
  }
  return platform::FormatText("diag:serv:sfun? '3.0.14.%i.%f'", tableId,
                              -static_cast<double>(coefficient));
}

// Every query of the file's coefficients for the analyzer's grid; nothing when a setting has no
// row (the file is then incomplete).
std::optional<std::vector<std::string>> CoefficientQueries(
    const std::vector<TemperatureCoefficientRow>& rows, std::size_t offBlock, std::size_t onBlock) {
  std::vector<std::string> queries;
  for (std::uint32_t path = 0; path < GetAnalyzer().GetPathCount(); ++path) {
    for (std::uint32_t range = 0; range < GetAnalyzer().GetRangeCount(path); ++range) {
      const instruments::SettingList* settings = GetAnalyzer().GetSettings(range, path);
      if (settings == nullptr) continue;
      for (const instruments::AttenuationSetting& setting : *settings) {
        const std::size_t index =
            static_cast<std::size_t>(std::floor(setting.rfAttenuation / 5.0 + 0.5)) +
            (setting.preampOn != 0 ? onBlock : offBlock);
        const std::size_t column = range + ((path == 1 || path == 3) ? 1 : 0);  // c(r+1) or c(r+2)
        if (index >= rows.size() || column >= 7) return std::nullopt;
        queries.push_back(CoefficientQuery(setting.tableId, rows[index].coefficients[column]));
      }
    }
  }
  return queries;
}

// The two queries of each FM frequency on a path, with the frequency in units of 10 kHz.
struct FmQueries {
  const char* first;
  const char* second;
};

FmQueries FmQueriesOf(std::uint32_t path) {
  static constexpr FmQueries kByPath[4] = {
      {"diag:serv:sfun? '2.0.5.30.%.0f'", "diag:serv:sfun? '2.0.5.26.%.0f'"},
      {"diag:serv:sfun? '2.0.5.32.%.0f'", "diag:serv:sfun? '2.0.5.28.%.0f'"},
      {"diag:serv:sfun? '2.0.5.31.%.0f'", "diag:serv:sfun? '2.0.5.27.%.0f'"},
      {"diag:serv:sfun? '2.0.5.33.%.0f'", "diag:serv:sfun? '2.0.5.29.%.0f'"},
  };
  return kByPath[path < 4 ? path : 0];  // any other value as path 0
}

}  // namespace

std::vector<TemperatureCoefficientRow> ParseTemperatureCoefficients(const std::string& text,
                                                                    std::string* problem) {
  std::string ignored;
  if (problem == nullptr) problem = &ignored;
  problem->clear();
  CoefficientReader reader(text);
  reader.SkipHeader();
  std::vector<TemperatureCoefficientRow> rows;
  TemperatureCoefficientRow row;
  while (rows.size() < kMaxCoefficientRows && reader.ReadRow(&row, problem)) rows.push_back(row);
  return rows;
}

std::optional<std::string> ReadTemperatureCoefficientText(const std::string& fileName,
                                                          std::string* problem) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::nullopt;  // no file: no coefficients, as ever
  // A regular file too large is refused by its size, without a byte read.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(fileName, error);
  if (!error && size > kMaxCoefficientFileBytes) {
    *problem =
        platform::FormatText("%s has %ju bytes, more than the %ju a coefficient file may have",
                             fileName.c_str(), size, kMaxCoefficientFileBytes);
    return std::nullopt;
  }
  // Line by line, each and the whole bounded, for what has no size (a pipe) or grows meanwhile.
  std::string text;
  char line[kMaxCoefficientLineBytes + 1];
  for (std::size_t number = 1;; ++number) {
    file.getline(line, sizeof line);
    const auto length = static_cast<std::size_t>(file.gcount());
    if (file.fail() && !file.eof()) {
      if (file.bad() || length == 0) {
        *problem = fileName + " cannot be read";
      } else {
        *problem = platform::FormatText("%s: line %zu is longer than %zu characters",
                                        fileName.c_str(), number, kMaxCoefficientLineBytes);
      }
      return std::nullopt;
    }
    if (text.size() + length > kMaxCoefficientFileBytes) {
      *problem = platform::FormatText("%s is longer than %ju bytes", fileName.c_str(),
                                      kMaxCoefficientFileBytes);
      return std::nullopt;
    }
    text.append(line, std::strlen(line));
    if (file.eof()) return text;
    text += '\n';
  }
}

void WriteTemperatureCoefficients(const std::string& fileName) {
  Print("Write Tempcoeff ... ");
  std::string problem;
  std::vector<TemperatureCoefficientRow> rows;
  if (const std::optional<std::string> text = ReadTemperatureCoefficientText(fileName, &problem)) {
    rows = ParseTemperatureCoefficients(*text, &problem);
    if (!problem.empty()) problem = fileName + ": " + problem;
  }
  if (!problem.empty()) {
    Print("\n\n" + problem);
    PrintFailed(4, "\n\n\n");
    return;
  }
  std::size_t offBlock = rows.size();
  std::size_t onBlock = rows.size();
  for (std::size_t i = rows.size(); i-- > 0;) {
    (rows[i].preamp ? onBlock : offBlock) = i;  // the first row of each block
  }
  std::optional<std::vector<std::string>> queries;
  if (offBlock < rows.size() && onBlock < rows.size()) {
    queries = CoefficientQueries(rows, offBlock, onBlock);
  }
  if (!queries) {
    PrintFailed(4, "\n\n\n");
    return;
  }
  for (const std::string& query : *queries) QueryAnalyzer(query);  // the answers are not judged
  PrintPassed(4, "\n\n\n");
}

int SetUpFmMeasurement(output::StatusSink* window) {
  Print("FM-Frontend...\n");
  Print("Generator: RF off ...\n");
  GetGenerator().RfOff();
  Print("\nSet up measurement ... ");
  if (Succeeded(QueryAnalyzer("diag:serv:sfun? '2.0.5.25'"))) {
    PrintPassed(7);
    Print("Generator: RF on ...\n");
    GetGenerator().RfOn();
    return 1;
  }
  ReportFailure(window, "Failure while initializiation of UKW");
  PrintFailed(7);
  return 0;
}

int ResetFmMeasurement(output::StatusSink* window) {
  return RunJudgedStep(window, {"\nReset fm measurement ... ", "diag:serv:sfun? '2.0.5.35'", 7,
                                "\n\nService function 2.0.5.35 failed.\ndiag:serv:sfun? "
                                "'2.0.5.35' -> %c"});
}

int CalibrateFmFrontend(std::uint32_t path, output::StatusSink* window) {
  if (!GetAnalyzer().HasFmFrontend() && !GetAnalyzer().HasExtensionBoard()) return 0;
  SetUpFmMeasurement(window);
  const FmQueries queries = FmQueriesOf(path);
  // 70 to 115 MHz in steps of 1.25 MHz: 37 frequencies, counted so that no rounding drops one.
  for (int step = 0; step <= 36; ++step) {
    const double f = 7e7 + step * 1.25e6;
    GetGenerator().SetFrequency(f);
    GetGenerator().SendFrequency();
    const double level = GetGenerator().GetLevel();
    SetAndSendLevel(5.0);
    QueryAnalyzer(platform::FormatText(queries.first, f / 10000));
    SetAndSendLevel(-25.0);
    Print(platform::FormatText("FM Cal at:%8.3f MHz\n", f / 1e6));
    QueryAnalyzer(platform::FormatText(queries.second, f / 10000));
    SetAndSendLevel(-25.0);
    SetAndSendLevel(level);
  }
  return ResetFmMeasurement(window);
}

}  // namespace acquisition
