// The judgement of one frequency point: every setting's correction value read back from the
// analyzer and judged against the tolerance mask, the absolute limits and the gradient limits.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/correction_data.h"
#include "instruments/frequency_sweep.h"
#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

// One row of the tolerance mask: the band [start, stop) in Hz and its limit in dB.
struct ToleranceSegment {
  double start = 0.0;
  double stop = 0.0;
  double limit = 0.0;
};

// Rows 0 to 3 of the upper and the lower mask; any other row reads as {0, 0, -9999.0}.
ToleranceSegment GetUpperLimitSegment(int row);
ToleranceSegment GetLowerLimitSegment(int row);

// 1 when the value lies inside the mask at the frequency (a value on a limit is inside).
int CheckToleranceRange(double frequency, double value);

// A reason text of the last failed point of the run.
inline constexpr const char* kReasonTolerance = "Reason: violation of tolerance range!";
inline constexpr const char* kReasonAbsolute = "Reason: absolute value out of range!";
inline constexpr const char* kReasonGradient = "Reason: gradient out of range!";
inline constexpr const char* kReasonReadBack = "Reason: no answer to the read-back!";

struct PointContext {
  double frequency = 0.0;  // Hz
  std::uint32_t path = 0;
  const instruments::FrequencySweep* sweep = nullptr;
  CorrectionData* data = nullptr;
  double runStart = 0.0;  // start frequency of the run, Hz
  // The node last appended to the chart list, or null without a list; advanced by the point.
  output::CorrectionPoint** node = nullptr;
  output::StatusSink* window = nullptr;
};

// Reads the point's values back, judges them, prints the point's console lines and error blocks,
// writes its report row and appends it to the list. Returns whether the point passed; `reason`
// keeps the reason of the last failed category (a passing point leaves it alone).
bool EvaluatePoint(const PointContext& point, std::string* reason);

}  // namespace acquisition
