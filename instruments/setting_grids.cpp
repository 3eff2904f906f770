/*
 * Builds the constant setting tables from runs of 5 dB steps: preamp-off and preamp-on lists for
 * the three ranges without preselector, and per-path, per-range lists with preselector. The
 * lookups hand out references to these statics, or to one shared empty list when the index lies
 * beyond them. AttenuationEquals compares attenuations with a tolerance relative to the first
 * value.
 */
#include "instruments/setting_grids.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace instruments {
namespace {

// A run of rows: `count` settings from `firstAttenuation` in 5 dB steps, their table numbers
// rising by one from `firstTableId` (0 for rows without a table of their own).
struct Run {
  int count;
  double firstAttenuation;
  std::int32_t firstTableId;
};

SettingList Rows(std::uint32_t preampOn, double preampGain, std::initializer_list<Run> runs) {
  SettingList rows;
  for (const Run& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      // For example {7, 0, 22006} gives 0, 5, ..., 30 dB with tables 22006 to 22012.
      rows.push_back({run.firstAttenuation + 5.0 * i, preampOn, preampGain,
                      run.firstTableId == 0 ? 0 : run.firstTableId + i});
    }
  }
  return rows;
}

const std::array<SettingList, 3> kPreampOff = {
    Rows(0, 0, {{7, 0, 22006}, {6, 35, 22018}}),
    Rows(0, 0, {{7, 0, 22060}, {4, 35, 22071}, {2, 55, 0}}),
    Rows(0, 0, {{7, 0, 22080}, {4, 35, 22091}, {2, 55, 0}}),
};

const std::array<SettingList, 3> kPreampOn = {
    Rows(1, 20, {{4, 0, 22013}}),
    Rows(1, 20, {{4, 0, 22067}}),
    Rows(1, 20, {{4, 0, 22087}}),
};

// Bypass paths: 6 preamp-on rows (gain 30), then 12 preamp-off rows, numbered straight through.
SettingList BypassTable(std::int32_t firstTableId) {
  SettingList rows = Rows(1, 30, {{6, 0, firstTableId}});
  // With 26006 the preamp-on rows take 26006 to 26011 and the preamp-off rows 26012 to 26023.
  const SettingList off = Rows(0, 0, {{12, 0, firstTableId + 6}});
  rows.insert(rows.end(), off.begin(), off.end());
  return rows;
}

// Filter paths: 3 preamp-on rows (gain 15), then 12 preamp-off rows, numbered straight through.
SettingList FilterTable(std::int32_t firstTableId) {
  SettingList rows = Rows(1, 15, {{3, 0, firstTableId}});
  const SettingList off = Rows(0, 0, {{12, 0, firstTableId + 3}});
  rows.insert(rows.end(), off.begin(), off.end());
  return rows;
}

std::vector<SettingList> FilterTables(std::int32_t firstTableId) {
  std::vector<SettingList> tables;
  // Ranges lie 30 tables apart, so path 1 (from 26042) and path 3 (from 26057) each fill 15 tables
  // of every 30: 26042 to 26056 for one path, 26057 to 26071 for the other.
  for (int range = 0; range < 6; ++range) tables.push_back(FilterTable(firstTableId + 30 * range));
  return tables;
}

// Paths 0 and 2 have one range each; their tables, 26006 to 26023 and 26024 to 26041, run straight
// into those of path 1.
const std::array<std::vector<SettingList>, 4> kPreselector = {
    std::vector<SettingList>{BypassTable(26006)},
    FilterTables(26042),
    std::vector<SettingList>{BypassTable(26024)},
    FilterTables(26057),
};

// Returned by reference for any index out of range; being static, it outlives every caller.
const SettingList kNone;

}  // namespace

const SettingList& PreampOffTable(std::size_t range) {
  return range < kPreampOff.size() ? kPreampOff[range] : kNone;
}

const SettingList& PreampOnTable(std::size_t range) {
  return range < kPreampOn.size() ? kPreampOn[range] : kNone;
}

const SettingList& PreselectorTable(std::size_t path, std::size_t range) {
  // Checks the path before indexing, so the range check never indexes past the four paths.
  if (path >= kPreselector.size() || range >= kPreselector[path].size()) return kNone;
  return kPreselector[path][range];
}

bool AttenuationEquals(double a, double b) {
  const double difference = std::fabs(a - b);
  // Near zero, below 1e-7, the tolerance is an absolute 1e-15; above that it scales with a, so for
  // a = 60 any difference up to 6e-14 counts as equal.
  if (std::fabs(a) <= 1e-7) return difference <= 1e-15;
  return difference <= 1e-15 * std::fabs(a);
}

}  // namespace instruments
