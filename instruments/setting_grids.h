// The setting axis of the correction data: which attenuation/preamplifier settings are measured
// on each path and frequency range, each with the number of the analyzer's correction table that
// holds its values. The table numbers address tables inside the analyzer and must be exact.
#pragma once

#include <cstdint>
#include <vector>

namespace instruments {

struct FrequencyRange {
  double start = 0.0;  // Hz
  double stop = 0.0;   // Hz
  bool operator==(const FrequencyRange&) const = default;
};

struct AttenuationSetting {
  double rfAttenuation = 0.0;  // dB
  std::uint32_t preampOn = 0;
  double preampGain = 0.0;  // dB of the preamplifier the row belongs to; 0 with it off
  std::int32_t tableId = 0;
  bool operator==(const AttenuationSetting&) const = default;
};

using SettingList = std::vector<AttenuationSetting>;

// Without preselector, range 0..2: the preamp-off table (13 rows, 0 to 60 dB) and the preamp-on
// table (4 rows, 0 to 15 dB). Empty for a range beyond the tables.
const SettingList& PreampOffTable(std::size_t range);
const SettingList& PreampOnTable(std::size_t range);
// With preselector: the table of (path, range); 18 rows on paths 0 and 2, 15 on paths 1 and 3.
// Empty beyond the four paths and their ranges.
const SettingList& PreselectorTable(std::size_t path, std::size_t range);

// Whether the attenuation `a` reaches the bound `b`, within the rounding of repeated 5 dB steps.
bool AttenuationEquals(double a, double b);

}  // namespace instruments
