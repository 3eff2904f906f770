// The correction values of one acquisition, cut to the analyzer's grid: for every signal path and
// frequency range one vector per kind of value, with one entry per attenuation/preamplifier
// setting of that range (entry k belongs to setting k). The vectors describe the current point of
// a range and, for the gradient, the previous one; the history goes into the report and the
// CorrectionPoint list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "instruments/analyzer_control.h"
#include "output/correction_point.h"

namespace acquisition {

// No previous point of the range yet: the gradient test is skipped.
inline constexpr double kNoPreviousValue = -9999.0;
// A value slot that holds no value (unused slots of a point, and in the value files).
inline constexpr double kMissingValue = -99999.0;

// A vector whose entries are always bounds-tested: an index at or beyond the size throws
// std::out_of_range instead of reaching outside the vector.
template <typename T>
class CheckedVector {
 public:
  CheckedVector() = default;
  CheckedVector(std::size_t count, const T& value) : entries_(count, value) {}
  explicit CheckedVector(std::vector<T> entries) : entries_(std::move(entries)) {}

  T& operator[](std::size_t index) { return entries_.at(index); }
  const T& operator[](std::size_t index) const { return entries_.at(index); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<T>& Entries() const { return entries_; }

 private:
  std::vector<T> entries_;
};

// The absolute and gradient violations of one setting at the current point.
struct LimitViolation {
  std::uint32_t absoluteOutOfRange = 0;
  double absoluteValue = 0.0;  // dB: value plus cal-frequency error; set only with the flag
  std::uint32_t gradientOutOfRange = 0;
  double gradient = 0.0;  // dB/GHz; set only with the flag
  bool operator==(const LimitViolation&) const = default;
};

class CorrectionData {
 public:
  // Builds every vector from the analyzer's grid: paths, ranges per path, settings per range.
  explicit CorrectionData(const instruments::AnalyzerControl& analyzer);

  std::uint32_t GetPathCount() const { return pathCount_; }
  // The number of ranges of the path; std::out_of_range beyond the paths.
  std::uint32_t GetRangeCount(std::uint32_t path) const { return rangeCount_.at(path); }

  // Every accessor takes the range first and the path second, as AnalyzerControl::GetSettings;
  // both are bounds-tested (std::out_of_range), and so is every entry of the vector returned.
  // Callers read and write the vectors in place.
  CheckedVector<double>& Values(std::uint32_t range, std::uint32_t path);
  CheckedVector<double>& PreviousValues(std::uint32_t range, std::uint32_t path);
  CheckedVector<double>& CalFrequencyErrors(std::uint32_t range, std::uint32_t path);
  CheckedVector<std::int32_t>& InTolerance(std::uint32_t range, std::uint32_t path);
  CheckedVector<LimitViolation>& Violations(std::uint32_t range, std::uint32_t path);
  // The level errors of the internal cal signal, one per setting of range 0 of the path.
  CheckedVector<double>& CalSignalErrors(std::uint32_t path);

  const CheckedVector<double>& Values(std::uint32_t range, std::uint32_t path) const;
  const CheckedVector<std::int32_t>& InTolerance(std::uint32_t range, std::uint32_t path) const;
  const CheckedVector<LimitViolation>& Violations(std::uint32_t range, std::uint32_t path) const;

 private:
  template <typename T>
  using Table = std::vector<std::vector<CheckedVector<T>>>;  // [path][range]

  std::uint32_t pathCount_ = 0;
  std::vector<std::uint32_t> rangeCount_;
  Table<double> values_;
  Table<double> previousValues_;
  std::vector<CheckedVector<double>> calSignalErrors_;
  Table<double> calFrequencyErrors_;
  Table<std::int32_t> inTolerance_;
  Table<LimitViolation> violations_;
};

// The record of one point of (path, range) as it leaves the model: the values and inTolerance
// flags in setting order; a value beyond the absolute limits or with too steep a gradient is out
// of tolerance there too, so that the chart marks every failed check. Slots beyond the settings
// of the range hold kMissingValue with the flag 0, so that a value file never carries stale
// numbers. A range of more than 18 settings keeps its first 18.
output::CorrectionPoint MakeCorrectionPoint(double frequency, std::uint32_t path,
                                            std::uint32_t range, const CorrectionData& data);

// A point record whose slots are all unused (kMissingValue, flag 0).
output::CorrectionPoint EmptyCorrectionPoint();

// Appends the point's data to the list that `node` belongs to and returns the node that holds it:
// a fresh head (first link 0) takes the data itself and points to itself; otherwise a new node is
// linked behind the last node at or after `node` (pass the node returned last time and nothing is
// walked). The links of `point` are ignored.
output::CorrectionPoint* AppendCorrectionPoint(output::CorrectionPoint* node,
                                               const output::CorrectionPoint& point);

}  // namespace acquisition
