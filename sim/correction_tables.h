// The simulated analyzer's own layout of its correction tables: per signal path its frequency
// ranges, each with its grid of points and the tables (one per attenuation/preamplifier setting)
// that hold a correction value per point.
//
// Point numbers count from 1 at the range's start: point n lies at start + (n - 1) * step.
#pragma once

#include <string_view>
#include <vector>

namespace sim {

struct CorrectionTable {
  int id = 0;
  double attenuation = 0.0;  // dB
  bool preamp = false;
};

struct CorrectionRange {
  double start = 0.0;  // Hz
  double stop = 0.0;   // Hz
  double step = 0.0;   // Hz
  std::vector<CorrectionTable> tables;

  bool Holds(double frequency) const { return start <= frequency && frequency <= stop; }
  // The point nearest to the frequency (1 for the start).
  int PointNumber(double frequency) const;
  int PointCount() const { return PointNumber(stop); }
  double PointFrequency(int point) const { return start + (point - 1) * step; }
};

struct CorrectionLayout {
  std::vector<std::vector<CorrectionRange>> paths;  // [path][range]

  // The table with this number, with its path and range; null when there is none.
  const CorrectionTable* FindTable(int id, int* path = nullptr, int* range = nullptr) const;
  const CorrectionRange* FindRangeOfTable(int id) const;
};

// Without preselector one path: one range 0 to 6 GHz, or three for the 18 GHz model. With
// preselector four paths: the bypass paths 0 and 2 with one range each, the filter paths 1 and 3
// with six ranges, the first two of which depend on the frontend's hardware state.
CorrectionLayout BuildCorrectionLayout(std::string_view model, bool preselector, bool newFrontend);

// The filter paths' tables belong to the preselector's EEPROM, every other one to the frontend's.
bool IsFilterPathTable(int id);

}  // namespace sim
