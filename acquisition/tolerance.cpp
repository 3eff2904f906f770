#include "acquisition/tolerance.h"

#include <cmath>
#include <vector>

#include "acquisition/acquisition_state.h"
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
constexpr ToleranceSegment kLowerMask[4] = {{0, 1.28e9, -999.0},
                                            {1.28e9, 1.87e9, -999.0},
                                            {1.87e9, 4.23e9, -999.0},
                                            {4.23e9, 5e10, -999.0}};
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
    default: return "No value: the analyzer did not answer the read-back\n";
  }
}

std::string NoValueReason(const ReadBack& readBack) {
  switch (readBack.kind) {
    case ReadBack::Kind::kNoNumber:
      return "Reason: the read-back answer \"" + readBack.answer + "\" holds no number!";
    case ReadBack::Kind::kNotFinite:
      return "Reason: the read-back answer \"" + readBack.answer + "\" is not a finite number!";
    default: return kReasonReadBack;
  }
}

// The values of a list of setting indices, each as "%+2.2f dB   ", with a line break after the
// value at list position k > 0 when `breakEverySix` and k is a multiple of 6.
std::string ValueLine(const CheckedVector<double>& values, const std::vector<std::size_t>& indices,
                      bool breakEverySix) {
  std::string line;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    line += platform::FixedText(values[indices[k]], 2, 2, true) + " dB   ";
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

namespace {

bool Missing(const ReadBack& readBack) { return readBack.kind != ReadBack::Kind::kValue; }

// Where a point's values live: its range's vectors, one entry per setting.
struct PointValues {
  CheckedVector<double>& values;
  CheckedVector<double>& previous;   // the last point's values, for the gradient
  CheckedVector<double>& calErrors;  // the level errors at the cal frequency
  CheckedVector<std::int32_t>& inTolerance;
  CheckedVector<LimitViolation>& violations;
};

// The point's verdict in its four categories.
struct PointVerdict {
  bool toleranceOk = true;
  bool absoluteOk = true;
  bool gradientOk = true;
  bool readBackOk = true;
  std::string readBackReason;  // of the first setting without value

  bool passed() const { return toleranceOk && absoluteOk && gradientOk && readBackOk; }
  // The run's reason; a later failing category overwrites an earlier one.
  void TellReason(std::string* reason) const {
    if (!toleranceOk) *reason = kReasonTolerance;
    if (!absoluteOk) *reason = kReasonAbsolute;
    if (!gradientOk) *reason = kReasonGradient;
    if (!readBackOk) *reason = readBackReason;
  }
};

// Reads every setting's stored value back from the analyzer; one without a value is marked
// missing in the values.
std::vector<ReadBack> ReadBackValues(const instruments::SettingList& settings, int pointIndex,
                                     CheckedVector<double>& values) {
  std::vector<ReadBack> readBacks(settings.size());
  for (std::size_t i = 0; i < settings.size(); ++i) {
    readBacks[i] = ReadCorrectionValue(settings[i].tableId, pointIndex);
    values[i] = Missing(readBacks[i]) ? kMissingValue : readBacks[i].value;
  }
  return readBacks;
}

// Judges every setting's value: inside the tolerance mask, its absolute level (with the level
// error at the cal frequency) inside the run's limits, its gradient to the last point inside the
// run's limits. The violations are kept for the error blocks.
PointVerdict JudgeValues(const PointContext& point, int rangeIndex,
                         const std::vector<ReadBack>& readBacks, PointValues& v) {
  const double f = point.frequency;
  const RunOptions& options = GetRunOptions();
  PointVerdict verdict;
  for (std::size_t i = 0; i < readBacks.size(); ++i) {
    v.violations[i] = LimitViolation{};
    if (Missing(readBacks[i])) {
      // Nothing was measured: the point fails, and the next point has no gradient to this one.
      v.inTolerance[i] = 0;
      if (verdict.readBackOk) verdict.readBackReason = NoValueReason(readBacks[i]);
      verdict.readBackOk = false;
      v.previous[i] = kNoPreviousValue;
      continue;
    }
    const int t = CheckToleranceRange(f, v.values[i]);
    v.inTolerance[i] = t;
    verdict.toleranceOk = verdict.toleranceOk && t == 1;

    const double x = v.values[i] + v.calErrors[i];
    // A level error at cal frequency of NaN would pass every comparison.
    if (!std::isfinite(x) || x < options.minAbs || x > options.maxAbs) {
      verdict.absoluteOk = false;
      v.violations[i].absoluteOutOfRange = 1;
      v.violations[i].absoluteValue = x;
    }

    if (v.previous[i] != kNoPreviousValue) {
      const double step = point.sweep->Step(rangeIndex, point.path);
      const double spacing = f == step ? step - point.runStart : step;
      const double g = (v.values[i] - v.previous[i]) / spacing;
      if (g > options.maxGradient / 1e9 || g < options.minGradient / 1e9) {
        verdict.gradientOk = false;
        v.violations[i].gradientOutOfRange = 1;
        v.violations[i].gradient = g * 1e9;
      }
    }
    v.previous[i] = v.values[i];
  }
  return verdict;
}

// The run history's copy of the point, with every setting's verdicts.
void RecordJudgedPoint(const PointContext& point, std::uint32_t range,
                       const std::vector<ReadBack>& readBacks, const PointValues& v) {
  JudgedPoint judged{point.frequency, point.path, range, {}};
  for (std::size_t i = 0; i < readBacks.size(); ++i) {
    judged.settings.push_back({v.values[i], v.inTolerance[i] == 1,
                               !Missing(readBacks[i]) && v.violations[i].absoluteOutOfRange == 0,
                               v.violations[i].gradientOutOfRange == 0});
  }
  GetAcquisitionState().facts.points.push_back(std::move(judged));
}

// The values, preamplifier off then on, each in setting order.
void PrintValues(const instruments::SettingList& settings, const CheckedVector<double>& values) {
  std::vector<std::size_t> off;
  std::vector<std::size_t> on;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    (settings[i].preampOn != 0 ? on : off).push_back(i);
  }
  Print("\n");
  Print(ValueLine(values, off, true));
  Print("\n\n");
  Print(ValueLine(values, on, false));
  Print("\n\n");
}

// An error block for each setting out of its limits or without a value; after the eleventh
// setting, a blank line if any block was printed so far.
void PrintErrorBlocks(const std::vector<ReadBack>& readBacks,
                      const CheckedVector<LimitViolation>& violations) {
  bool blockPrinted = false;
  for (std::size_t i = 0; i < readBacks.size(); ++i) {
    const LimitViolation& v = violations[i];
    const bool missing = Missing(readBacks[i]);
    if (v.absoluteOutOfRange || v.gradientOutOfRange || missing) {
      std::string block = platform::FormatText("\nError at correction value    %zu\n", i + 1);
      if (missing) {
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
}

}  // namespace

bool EvaluatePoint(const PointContext& point, std::string* reason) {
  const double f = point.frequency;
  const std::uint32_t p = point.path;

  // Where the point lies, and the settings measured there.
  const int pointIndex = point.sweep->PointIndex(f, p);
  const int rangeIndex = point.sweep->FindRange(instruments::RoundDownTo10kHz(f), p);
  const auto range = static_cast<std::uint32_t>(rangeIndex);
  const instruments::SettingList* settings = instruments::GetAnalyzer().GetSettings(range, p);
  const instruments::SettingList noSettings;
  const instruments::SettingList& s = settings != nullptr ? *settings : noSettings;
  CorrectionData& data = *point.data;
  PointValues v{data.Values(range, p), data.PreviousValues(range, p),
                data.CalFrequencyErrors(range, p), data.InTolerance(range, p),
                data.Violations(range, p)};

  const std::vector<ReadBack> readBacks = ReadBackValues(s, pointIndex, v.values);
  const PointVerdict verdict = JudgeValues(point, rangeIndex, readBacks, v);
  verdict.TellReason(reason);

  // The point line; a missing value makes the value word "Not OK".
  Print(platform::FormatText("Frequency %8.3f MHz, tolerance: %s, value: %s, gradient: %s\n\n",
                             f / 1e6, Word(verdict.toleranceOk),
                             Word(verdict.absoluteOk && verdict.readBackOk),
                             Word(verdict.gradientOk)));
  RecordJudgedPoint(point, range, readBacks, v);
  // The chart's point.
  if (point.node != nullptr && *point.node != nullptr) {
    *point.node = AppendCorrectionPoint(*point.node, MakeCorrectionPoint(f, p, range, data));
  }
  PrintValues(s, v.values);
  output::WriteResultReport(CorrectionRowText(f, settings, v.values, verdict.passed()));
  PrintErrorBlocks(readBacks, v.violations);

  // The point's closing rule, and the chart redraws its curves.
  Print(std::string(74, '=') + "\n\n");
  output::PostStatus(point.window, nullptr, output::WM_REDRAW_CURVES);
  return verdict.passed();
}

}  // namespace acquisition
