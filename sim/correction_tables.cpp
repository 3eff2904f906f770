/*
 * Builds the correction-table layout the simulated analyzer reports. BuildCorrectionLayout picks
 * the paths by preselector and model. Helper functions fill each range with tables numbered
 * consecutively from fixed first ids, one per 5 dB attenuation step. FindTable searches every path
 * and range linearly, and PointNumber rounds a frequency to the nearest grid point.
 */
#include "sim/correction_tables.h"

#include <strings.h>

#include <cmath>
#include <string>

namespace sim {
namespace {

constexpr double kBypassStep = 5e7;
constexpr int kFirstFilterTable = 26042;
// Filter path 3 starts 15 ids after path 1, so within each range's block of 30 the two paths' 15
// tables sit side by side.
constexpr int kFilterTablesPerRange = 30;  // paths 1 and 3 interleave, 15 tables each
constexpr int kFilterRanges = 6;

// Tables numbered upwards from `first`, one per attenuation from `from` to `to` in 5 dB steps.
void AddTables(std::vector<CorrectionTable>* tables, int first, double from, double to,
               bool preamp) {
  // Both ends are included: 0 to 30 dB gives 7 tables (0, 5, …, 30), which is why the
  // preamplifier-on tables start at first + 7.
  for (double attenuation = from; attenuation <= to; attenuation += 5.0) {
    tables->push_back({first++, attenuation, preamp});
  }
}

// Without preselector: the preamplifier-off tables 0 to 30 dB, the preamplifier-on tables 0 to
// 15 dB, then the further preamplifier-off tables (35 to 60 dB on range 0, to 50 dB on the others).
CorrectionRange RangeWithoutPreselector(int range, double start, double stop) {
  // Indexed by range, so only ranges 0 to 2 are valid here.
  static constexpr int kFirst[] = {22006, 22060, 22080};
  CorrectionRange result{start, stop, kBypassStep, {}};
  const int first = kFirst[range];
  AddTables(&result.tables, first, 0, 30, false);
  AddTables(&result.tables, first + 7, 0, 15, true);
  // Range 0 leaves one number out between the two runs.
  AddTables(&result.tables, first + (range == 0 ? 12 : 11), 35, range == 0 ? 60 : 50, false);
  return result;
}

// With preselector: the preamplifier-on tables first, then the preamplifier-off ones 0 to 55 dB.
CorrectionRange RangeWithPreselector(int first, double start, double stop, double step,
                                     double lastPreamp) {
  CorrectionRange result{start, stop, step, {}};
  AddTables(&result.tables, first, 0, lastPreamp, true);
  // The off tables follow straight after the on ones. With lastPreamp 10 that is 3 on tables plus
  // 12 off tables, 15 in all. With 25 it is 6 + 12 = 18, which is how bypass path 0 (26006 to
  // 26023) ends just before 26024.
  AddTables(&result.tables, first + static_cast<int>(result.tables.size()), 0, 55, false);
  return result;
}

std::vector<CorrectionRange> FilterPath(int firstTable, bool newFrontend) {
  const struct {
    double start, stop, step;
  } kRanges[kFilterRanges] = {
      {1e5, newFrontend ? 7.71e7 : 1.14e8, newFrontend ? 1.1e7 : 10354550.0},
      {newFrontend ? 7.4e7 : 1.02e8, 2.56e8, newFrontend ? 2.6e7 : 25666670.0},
      {2.44e8, 6.56e8, 5.15e7},
      {6.44e8, 1.306e9, 50923080.0},
      {1.294e9, 2.506e9, 5.05e7},
      {2.494e9, 6e9, 50085710.0},
  };
  std::vector<CorrectionRange> ranges;
  for (int j = 0; j < kFilterRanges; ++j) {
    // Range j of a filter path starts 30 ids after range j − 1.
    ranges.push_back(RangeWithPreselector(firstTable + kFilterTablesPerRange * j, kRanges[j].start,
                                          kRanges[j].stop, kRanges[j].step, 10));
  }
  return ranges;
}

}  // namespace

int CorrectionRange::PointNumber(double frequency) const {
  // Rounds to the nearest point. Start 0 and step 5e7 put 7.4e7 at floor(1.48 + 0.5) + 1 = 2. A
  // stop of 6e9 gives 121 points.
  return static_cast<int>(std::floor((frequency - start) / step + 0.5)) + 1;
}

const CorrectionTable* CorrectionLayout::FindTable(int id, int* path, int* range) const {
  for (std::size_t p = 0; p < paths.size(); ++p) {
    for (std::size_t r = 0; r < paths[p].size(); ++r) {
      for (const CorrectionTable& table : paths[p][r].tables) {
        if (table.id != id) continue;
        if (path != nullptr) *path = static_cast<int>(p);
        if (range != nullptr) *range = static_cast<int>(r);
        return &table;
      }
    }
  }
  return nullptr;
}

const CorrectionRange* CorrectionLayout::FindRangeOfTable(int id) const {
  int path = 0;
  int range = 0;
  if (FindTable(id, &path, &range) == nullptr) return nullptr;
  return &paths[static_cast<std::size_t>(path)][static_cast<std::size_t>(range)];
}

CorrectionLayout BuildCorrectionLayout(std::string_view model, bool preselector, bool newFrontend) {
  CorrectionLayout layout;
  if (preselector) {
    layout.paths = {
        {RangeWithPreselector(26006, 0, 6e9, kBypassStep, 25)},
        FilterPath(kFirstFilterTable, newFrontend),
        {RangeWithPreselector(26024, 0, 6e9, kBypassStep, 25)},
        FilterPath(kFirstFilterTable + 15, newFrontend),
    };
  } else if (strcasecmp(std::string(model).c_str(), "DXQ-18") == 0) {
    layout.paths = {{RangeWithoutPreselector(0, 0, 6e9), RangeWithoutPreselector(1, 5.9e9, 9e9),
                     RangeWithoutPreselector(2, 8.9e9, 2e10)}};
  } else {
    layout.paths = {{RangeWithoutPreselector(0, 0, 6e9)}};
  }
  return layout;
}

bool IsFilterPathTable(int id) {
  // Filter ids run from 26042 up to, but not including, 26042 + 30 × 6 = 26222.
  return id >= kFirstFilterTable && id < kFirstFilterTable + kFilterTablesPerRange * kFilterRanges;
}

}  // namespace sim
