#include "acquisition/tolerance.h"

#include "acquisition/acquisition_state.h"

#include <cmath>
#include <vector>

#include "acquisition/report_sections.h"
#include "acquisition/run_options.h"
#include "acquisition/step_support.h"
#include "bus/bus.h"
#include "instruments/analyzer_control.h"
#include "output/result_log.h"
#include "platform/number_text.h"

namespace acquisition {
namespace {

using output::ConsoleColor;

constexpr ToleranceSegment kUpperMask[4] = {
    {0, 1.28e9, 999.0}, {1.28e9, 1.87e9, 999.0}, {1.87e9, 4.23e9, 999.0}, {4.23e9, 5e10, 999.0}};
constexpr ToleranceSegment kLowerMask[4] = {
    {0, 1.28e9, -999.0}, {1.28e9, 1.87e9, -999.0}, {1.87e9, 4.23e9, -999.0}, {4.23e9, 5e10, -999.0}};
constexpr ToleranceSegment kNoSegment = {0, 0, -9999.0};

const char* Word(bool ok) { return ok ? "OK" : "Not OK"; }

// What the read-back of one setting gave: a value, or why there is none.
struct ReadBack {
  enum class Kind { kValue, kMissing, kNoNumber, kNotFinite };
  Kind kind = Kind::kMissing;
  double value = 0.0;
  std::string answer;  // quoted as messages show it
};

// The stored correction value of a setting at a point. A read-back that the bus did not deliver
// is missing; one that holds no number, or NaN or an infinity, is no measured value either, and
// the messages tell which.
ReadBack ReadCorrectionValue(int tableId, int pointIndex) {
  const std::string answer =
      QueryAnalyzer(platform::FormatText("diag:serv:sfun? '3.0.4.%i.%i'", tableId, pointIndex));
  ReadBack result;
  if (bus::GetStatusWords().iberr != 0) return result;
  result.answer = QuotedAnswer(answer);
  if (result.answer.empty()) return result;
  const char* end = nullptr;
  const double value = platform::TextToDouble(answer.c_str(), &end);
  if (end == answer.c_str()) {
    result.kind = ReadBack::Kind::kNoNumber;
  } else if (!std::isfinite(value)) {
    result.kind = ReadBack::Kind::kNotFinite;
  } else {
    result.kind = ReadBack::Kind::kValue;
    result.value = value;
  }
  return result;
}

// The error block's line and the run's reason for a setting without value.
std::string NoValueLine(const ReadBack& readBack) {
  switch (readBack.kind) {
    case ReadBack::Kind::kNoNumber:
      return "No value: the read-back answer \"" + readBack.answer + "\" holds no number\n";
    case ReadBack::Kind::kNotFinite:
      return "No value: the read-back answer \"" + readBack.answer + "\" is not a finite number\n";
    default:
      return "No value: the analyzer did not answer the read-back\n";
  }
}

std::string NoValueReason(const ReadBack& readBack) {
  switch (readBack.kind) {
    case ReadBack::Kind::kNoNumber:
      return "Reason: the read-back answer \"" + readBack.answer + "\" holds no number!";
    case ReadBack::Kind::kNotFinite:
      return "Reason: the read-back answer \"" + readBack.answer + "\" is not a finite number!";
    default:
      return kReasonReadBack;
  }
}

// The values of a list of setting indices, each as "%+2.2f dB   ", with a line break after the
// value at list position k > 0 when `breakEverySix` and k is a multiple of 6.
std::string ValueLine(const CheckedVector<double>& values, const std::vector<std::size_t>& indices,
                      bool breakEverySix) {
  std::string line;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    line += platform::FormatText("%+2.2f dB   ", values[indices[k]]);
    if (breakEverySix && k > 0 && k % 6 == 0) line += "\n";
  }
  return line;
}

}  // namespace

ToleranceSegment GetUpperLimitSegment(int row) {
  return row >= 0 && row < 4 ? kUpperMask[row] : kNoSegment;
}

ToleranceSegment GetLowerLimitSegment(int row) {
  return row >= 0 && row < 4 ? kLowerMask[row] : kNoSegment;
}

int CheckToleranceRange(double frequency, double value) {
  for (const ToleranceSegment& row : kUpperMask) {
    if (row.start <= frequency && frequency < row.stop && value > row.limit) return 0;
  }
  for (const ToleranceSegment& row : kLowerMask) {
    if (row.start <= frequency && frequency < row.stop && value < row.limit) return 0;
  }
  return 1;
}

bool EvaluatePoint(const PointContext& point, std::string* reason) {
  const double f = point.frequency;
  const std::uint32_t p = point.path;
  const RunOptions& options = GetRunOptions();

  // 1. Where the point lies, and its settings.
  const int pointIndex = point.sweep->PointIndex(f, p);
  const int rangeIndex = point.sweep->FindRange(instruments::RoundDownTo10kHz(f), p);
  const auto range = static_cast<std::uint32_t>(rangeIndex);
  const instruments::SettingList* settings = instruments::GetAnalyzer().GetSettings(range, p);
  const instruments::SettingList noSettings;
  const instruments::SettingList& s = settings != nullptr ? *settings : noSettings;

  // 2. Preamplifier off and on, each in setting order.
  std::vector<std::size_t> off;
  std::vector<std::size_t> on;
  for (std::size_t i = 0; i < s.size(); ++i) (s[i].preampOn != 0 ? on : off).push_back(i);

  CorrectionData& data = *point.data;
  CheckedVector<double>& values = data.Values(range, p);
  CheckedVector<double>& previous = data.PreviousValues(range, p);
  CheckedVector<double>& calErrors = data.CalFrequencyErrors(range, p);
  CheckedVector<std::int32_t>& inTolerance = data.InTolerance(range, p);
  CheckedVector<LimitViolation>& violations = data.Violations(range, p);

  // 3. Read back.
  std::vector<ReadBack> readBacks(s.size());
  std::vector<bool> missing(s.size(), false);
  for (std::size_t i = 0; i < s.size(); ++i) {
    readBacks[i] = ReadCorrectionValue(s[i].tableId, pointIndex);
    missing[i] = readBacks[i].kind != ReadBack::Kind::kValue;
    values[i] = missing[i] ? kMissingValue : readBacks[i].value;
  }

  // 4. The three tests per setting.
  bool toleranceOk = true;
  bool absoluteOk = true;
  bool gradientOk = true;
  bool readBackOk = true;
  std::string readBackReason;  // of the first setting without value
  for (std::size_t i = 0; i < s.size(); ++i) {
    violations[i] = LimitViolation{};
    if (missing[i]) {
      // Nothing was measured: the point fails, and the next point has no gradient to this one.
      inTolerance[i] = 0;
      if (readBackOk) readBackReason = NoValueReason(readBacks[i]);
      readBackOk = false;
      previous[i] = kNoPreviousValue;
      continue;
    }
    const int t = CheckToleranceRange(f, values[i]);
    inTolerance[i] = t;
    toleranceOk = toleranceOk && t == 1;

    const double x = values[i] + calErrors[i];
    // A level error at cal frequency of NaN would pass every comparison.
    if (!std::isfinite(x) || x < options.minAbs || x > options.maxAbs) {
      absoluteOk = false;
      violations[i].absoluteOutOfRange = 1;
      violations[i].absoluteValue = x;
    }

    if (previous[i] != kNoPreviousValue) {
      const double step = point.sweep->Step(rangeIndex, p);
      const double spacing = f == step ? step - point.runStart : step;
      const double g = (values[i] - previous[i]) / spacing;
      if (g > options.maxGradient / 1e9 || g < options.minGradient / 1e9) {
        gradientOk = false;
        violations[i].gradientOutOfRange = 1;
        violations[i].gradient = g * 1e9;
      }
    }
    previous[i] = values[i];
  }

  // 5. Words and reason; a later failing category overwrites an earlier one.
  if (!toleranceOk) *reason = kReasonTolerance;
  if (!absoluteOk) *reason = kReasonAbsolute;
  if (!gradientOk) *reason = kReasonGradient;
  if (!readBackOk) *reason = readBackReason;

  // 6. The point line; a missing value makes the value word "Not OK".
  Print(platform::FormatText("Frequency %8.3f MHz, tolerance: %s, value: %s, gradient: %s\n\n",
                             f / 1e6, Word(toleranceOk), Word(absoluteOk && readBackOk),
                             Word(gradientOk)));

  // The history's point, with every verdict.
  JudgedPoint judged{f, p, range, {}};
  for (std::size_t i = 0; i < s.size(); ++i) {
    judged.settings.push_back({values[i], inTolerance[i] == 1,
                               !missing[i] && violations[i].absoluteOutOfRange == 0,
                               violations[i].gradientOutOfRange == 0});
  }
  GetAcquisitionState().facts.points.push_back(std::move(judged));

  // 7. The chart's point.
  if (point.node != nullptr && *point.node != nullptr) {
    *point.node = AppendCorrectionPoint(*point.node, MakeCorrectionPoint(f, p, range, data));
  }

  // 8. The values, preamplifier off then on.
  Print("\n");
  Print(ValueLine(values, off, true));
  Print("\n\n");
  Print(ValueLine(values, on, false));
  Print("\n\n");

  // 9. The report row.
  const bool passed = toleranceOk && absoluteOk && gradientOk && readBackOk;
  output::WriteResultReport(CorrectionRowText(f, settings, values, passed));

  // 10. Error blocks of the settings out of their limits, or without a value.
  bool blockPrinted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const LimitViolation& v = violations[i];
    if (v.absoluteOutOfRange || v.gradientOutOfRange || missing[i]) {
      std::string block = platform::FormatText("\nError at correction value    %zu\n", i + 1);
      if (missing[i]) {
        block += NoValueLine(readBacks[i]);
      } else {
        block += v.absoluteOutOfRange
                     ? platform::FormatText("Absolute value out of range: Yes (%.2f dB)\n",
                                            v.absoluteValue)
                     : "Absolute value out of range: No\n";
        block += v.gradientOutOfRange
                     ? platform::FormatText("Gradient out of range:       Yes (%.2f dB / GHz)\n",
                                            v.gradient)
                     : "Gradient out of range:        No\n";
      }
      Print(block, ConsoleColor::Error);
      blockPrinted = true;
    }
    if (i == 10 && blockPrinted) Print("\n");
  }

  // 11. and 12.
  Print(std::string(74, '=') + "\n\n");
  output::PostStatus(point.window, nullptr, output::WM_REDRAW_CURVES);
  return passed;
}

}  // namespace acquisition
