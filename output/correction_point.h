// The correction values of one frequency point, as a node of the doubly linked list that the
// acquisition fills, the value files write and read, and the charts draw.
#pragma once

#include <cstdint>

namespace output {

inline constexpr int kMaxSettingsPerPoint = 18;

struct CorrectionPoint {
  double frequency = 0.0;                    // Hz
  std::uint32_t path = 0;                    // signal path 0..3
  std::uint32_t range = 0;                   // frequency range of that path that holds the point
  double values[kMaxSettingsPerPoint] = {};  // dB, in setting order
  std::uint32_t inTolerance[kMaxSettingsPerPoint] = {};  // 1 where the value is inside the mask
  // The head is the first data node: it points to itself once it holds data, 0 while fresh.
  CorrectionPoint* first = nullptr;
  CorrectionPoint* prev = nullptr;
  CorrectionPoint* next = nullptr;
};

}  // namespace output
