/*
 * Pairs the points of two runs by path, range and frequency rounded to the hertz. For each path
 * and setting index, values present on both sides give a count, a mean and a signed largest
 * difference, checked against a threshold, beside each run's steepest gradient across frequency.
 * Points of one run alone are only counted.
 */
#include "results/compare.h"

#include <cmath>
#include <map>
#include <tuple>

namespace results {
namespace {

// Points are matched by path, range and frequency; frequencies to the hertz, as the value file
// writes them.
using PointKey = std::tuple<std::uint32_t, std::uint32_t, long long>;

// Rounded to the nearest hertz, so 1e9 and 1e9 + 0.4 share a key while 1e9 + 0.6 does not.
PointKey KeyOf(const PointResult& point) {
  return {point.path, point.range, std::llround(point.frequency)};
}

std::map<PointKey, const PointResult*> PointsByKey(const RunRecord& run) {
  std::map<PointKey, const PointResult*> points;
  // emplace keeps the first point of a key, so a later duplicate is ignored; the pointers stay
  // valid only while the run does.
  for (const PointResult& point : run.end.points) points.emplace(KeyOf(point), &point);
  return points;
}

using SettingKey = std::pair<std::uint32_t, std::size_t>;  // path, setting

// The steepest gradient of every path and setting of one run, in dB/GHz: between neighbours in
// frequency within one range, both with a value (the map orders each range's points by
// frequency).
std::map<SettingKey, double> SteepestGradients(const std::map<PointKey, const PointResult*>& run) {
  std::map<SettingKey, double> steepest;
  const PointResult* previous = nullptr;
  for (const auto& [key, point] : run) {
    // previous carries across a change of path or range, so those pairs are skipped; equal
    // frequencies are skipped too, which keeps the division below from being by zero.
    if (previous != nullptr && previous->path == point->path && previous->range == point->range &&
        point->frequency != previous->frequency) {
      const double gigahertz = (point->frequency - previous->frequency) / 1e9;
      const std::size_t shared = std::min(point->settings.size(), previous->settings.size());
      for (std::size_t setting = 0; setting < shared; ++setting) {
        const auto& now = point->settings[setting].value;
        const auto& before = previous->settings[setting].value;
        // A point without a value still becomes previous, so a gap is not bridged.
        if (!now || !before) continue;
        double& largest = steepest[{point->path, setting}];
        // The map entry starts at 0.0. Values of 2 dB at 1.0 GHz and 5 dB at 1.5 GHz give |3 /
        // 0.5| = 6 dB/GHz.
        largest = std::max(largest, std::fabs((*now - *before) / gigahertz));
      }
    }
    previous = point;
  }
  return steepest;
}

struct Sums {
  std::size_t points = 0;
  double sum = 0.0;
  double largest = 0.0;
  double largestAt = 0.0;
};

}  // namespace

bool RunComparison::AnyExceeds() const {
  for (const SettingComparison& setting : settings) {
    if (setting.exceeds) return true;
  }
  return false;
}

RunComparison CompareRuns(const RunRecord& older, const RunRecord& newer, double threshold) {
  RunComparison comparison;
  comparison.older = older.id;
  comparison.newer = newer.id;
  comparison.threshold = threshold;
  const auto olderPoints = PointsByKey(older);
  const auto newerPoints = PointsByKey(newer);

  std::map<SettingKey, Sums> sums;
  for (const auto& [key, point] : newerPoints) {
    const auto match = olderPoints.find(key);
    if (match == olderPoints.end()) {
      ++comparison.onlyNewer;
      continue;
    }
    ++comparison.matchedPoints;
    const PointResult& before = *match->second;
    const std::size_t shared = std::min(point->settings.size(), before.settings.size());
    for (std::size_t setting = 0; setting < shared; ++setting) {
      const auto& now = point->settings[setting].value;
      const auto& then = before.settings[setting].value;
      if (!now || !then) continue;
      const double difference = *now - *then;
      Sums& total = sums[{point->path, setting}];
      ++total.points;
      total.sum += difference;
      // The largest is chosen by magnitude but keeps its sign: differences +0.3 then -0.5 leave
      // -0.5 at the second point's frequency, with a mean of -0.1.
      if (total.points == 1 || std::fabs(difference) > std::fabs(total.largest)) {
        total.largest = difference;
        total.largestAt = point->frequency;
      }
    }
  }
  // Each match uses a different older key, so the older points not matched are the rest.
  comparison.onlyOlder = olderPoints.size() - comparison.matchedPoints;

  const auto olderGradients = SteepestGradients(olderPoints);
  const auto newerGradients = SteepestGradients(newerPoints);
  for (const auto& [key, total] : sums) {
    SettingComparison setting;
    setting.path = key.first;
    setting.setting = key.second;
    setting.points = total.points;
    setting.largestDifference = total.largest;
    setting.largestAt = total.largestAt;
    setting.meanDifference = total.sum / static_cast<double>(total.points);
    // Strictly greater: with a threshold of 0.5, a largest difference of -0.5 does not exceed.
    setting.exceeds = std::fabs(total.largest) > threshold;
    if (const auto found = olderGradients.find(key); found != olderGradients.end()) {
      setting.olderGradient = found->second;
    }
    if (const auto found = newerGradients.find(key); found != newerGradients.end()) {
      setting.newerGradient = found->second;
    }
    // Positive when the newer run's steepest gradient is the larger.
    setting.gradientChange = setting.newerGradient - setting.olderGradient;
    comparison.settings.push_back(setting);
  }
  return comparison;
}

}  // namespace results
