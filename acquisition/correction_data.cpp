/*
 * Builds the correction tables of one acquisition and turns the state of one path and range into a
 * point record for the list. The constructor sizes every table once from the analyzer's grid. Each
 * accessor then indexes `[path][range]` with `at()`, so an index beyond the grid throws
 * `std::out_of_range`. MakeCorrectionPoint reads the current values, tolerance flags and
 * violations of one range, and AppendCorrectionPoint links the resulting record into the
 * CorrectionPoint list.
 */
#include "acquisition/correction_data.h"

#include <algorithm>

namespace acquisition {

CorrectionData::CorrectionData(const instruments::AnalyzerControl& analyzer) {
  pathCount_ = analyzer.GetPathCount();
  for (std::uint32_t path = 0; path < pathCount_; ++path) {
    const std::uint32_t ranges = analyzer.GetRangeCount(path);
    rangeCount_.push_back(ranges);
    values_.emplace_back();
    previousValues_.emplace_back();
    calFrequencyErrors_.emplace_back();
    inTolerance_.emplace_back();
    violations_.emplace_back();
    calSignalErrors_.emplace_back();
    for (std::uint32_t range = 0; range < ranges; ++range) {
      const instruments::SettingList* settings = analyzer.GetSettings(range, path);
      // A range without a setting list gets empty vectors (n = 0), so later loops over it do
      // nothing.
      const std::size_t n = settings != nullptr ? settings->size() : 0;
      values_[path].emplace_back(n, 0.0);
      // Previous values start at kNoPreviousValue, so the first point of each range skips the
      // gradient test; tolerance flags start at 1.
      previousValues_[path].emplace_back(n, kNoPreviousValue);
      calFrequencyErrors_[path].emplace_back(n, 0.0);
      inTolerance_[path].emplace_back(n, 1);
      violations_[path].emplace_back(n, LimitViolation{});
      // Cal-signal errors follow only range 0's setting count; a path with zero ranges keeps an
      // empty vector.
      if (range == 0) calSignalErrors_[path] = CheckedVector<double>(n, 0.0);
    }
  }
}

CheckedVector<double>& CorrectionData::Values(std::uint32_t range, std::uint32_t path) {
  // The outer table is per path, so the path is looked up first even though the range is the first
  // argument.
  return values_.at(path).at(range);
}

CheckedVector<double>& CorrectionData::PreviousValues(std::uint32_t range, std::uint32_t path) {
  return previousValues_.at(path).at(range);
}

CheckedVector<double>& CorrectionData::CalFrequencyErrors(std::uint32_t range, std::uint32_t path) {
  return calFrequencyErrors_.at(path).at(range);
}

CheckedVector<std::int32_t>& CorrectionData::InTolerance(std::uint32_t range, std::uint32_t path) {
  return inTolerance_.at(path).at(range);
}

CheckedVector<LimitViolation>& CorrectionData::Violations(std::uint32_t range, std::uint32_t path) {
  return violations_.at(path).at(range);
}

CheckedVector<double>& CorrectionData::CalSignalErrors(std::uint32_t path) {
  return calSignalErrors_.at(path);
}

const CheckedVector<double>& CorrectionData::Values(std::uint32_t range, std::uint32_t path) const {
  return values_.at(path).at(range);
}

const CheckedVector<std::int32_t>& CorrectionData::InTolerance(std::uint32_t range,
                                                               std::uint32_t path) const {
  return inTolerance_.at(path).at(range);
}

const CheckedVector<LimitViolation>& CorrectionData::Violations(std::uint32_t range,
                                                                std::uint32_t path) const {
  return violations_.at(path).at(range);
}

output::CorrectionPoint EmptyCorrectionPoint() {
  output::CorrectionPoint point;
  std::fill(std::begin(point.values), std::end(point.values), kMissingValue);
  std::fill(std::begin(point.inTolerance), std::end(point.inTolerance), 0u);
  return point;
}

output::CorrectionPoint MakeCorrectionPoint(double frequency, std::uint32_t path,
                                            std::uint32_t range, const CorrectionData& data) {
  output::CorrectionPoint point = EmptyCorrectionPoint();
  point.frequency = frequency;
  point.path = path;
  point.range = range;
  const CheckedVector<double>& values = data.Values(range, path);
  const CheckedVector<std::int32_t>& inTolerance = data.InTolerance(range, path);
  const CheckedVector<LimitViolation>& violations = data.Violations(range, path);
  // Copies only as many settings as every source vector and the record can hold. For example,
  // sizes 6, 6, 6 copy all 6, and the remaining slots keep kMissingValue with flag 0.
  const std::size_t used = std::min({values.size(), inTolerance.size(), violations.size(),
                                     std::size_t{output::kMaxSettingsPerPoint}});
  for (std::size_t k = 0; k < used; ++k) {
    point.values[k] = values[k];
    // A failed absolute or gradient check clears the flag whatever InTolerance says.
    const bool failed =
        violations[k].absoluteOutOfRange != 0 || violations[k].gradientOutOfRange != 0;
    point.inTolerance[k] = failed ? 0u : static_cast<std::uint32_t>(inTolerance[k]);
  }
  return point;
}

output::CorrectionPoint* AppendCorrectionPoint(output::CorrectionPoint* node,
                                               const output::CorrectionPoint& point) {
  // A null `first` marks an empty list, whose head takes the point's data and has its links
  // overwritten.
  if (node->first == nullptr) {
    // The head is the first data node.
    *node = point;
    node->first = node;
    node->prev = nullptr;
    node->next = nullptr;
    return node;
  }
  output::CorrectionPoint* last = node;
  while (last->next != nullptr) last = last->next;
  auto* added = new output::CorrectionPoint(point);
  added->first = last->first;
  added->prev = last;
  added->next = nullptr;
  last->next = added;  // linked last, once the node is complete
  return added;
}

}  // namespace acquisition
