#include "results/compare.h"

#include "gtest/gtest.h"
#include "results/store_test_support.h"

namespace results {
namespace {

using testing::SamplePoint;

// Two paths of ten points 50 MHz apart in two ranges, every setting flat at 3.0 + k/10 dB.
RunRecord FlatRun(RunId id) {
  RunRecord run;
  run.id = id;
  for (std::uint32_t path = 0; path < 2; ++path) {
    for (int i = 0; i < 10; ++i) {
      run.end.points.push_back(SamplePoint(path, i < 5 ? 0 : 1, 100e6 + 50e6 * i, 3.0, 4));
    }
  }
  return run;
}

PointResult& PointAt(RunRecord& run, std::uint32_t path, double frequency) {
  for (PointResult& point : run.end.points) {
    if (point.path == path && point.frequency == frequency) return point;
  }
  throw std::out_of_range("no such point");
}

const SettingComparison& Setting(const RunComparison& comparison, std::uint32_t path,
                                 std::size_t setting) {
  for (const SettingComparison& entry : comparison.settings) {
    if (entry.path == path && entry.setting == setting) return entry;
  }
  throw std::out_of_range("no such setting");
}

// A drift of 0.2 dB over a whole setting and a step of 1.5 dB at one point: figures, place and
// flag of each, and the gradient the step makes (1.5 dB over 50 MHz = 30 dB/GHz).
TEST(CompareRuns, FindsAnInjectedDifferenceWhereItIs) {
  const RunRecord older = FlatRun(1);
  RunRecord newer = FlatRun(2);
  for (PointResult& point : newer.end.points) {
    if (point.path == 0) *point.settings[0].value += 0.2;
  }
  *PointAt(newer, 1, 300e6).settings[2].value += 1.5;

  const RunComparison comparison = CompareRuns(older, newer, 1.0);
  EXPECT_EQ(comparison.older, 1);
  EXPECT_EQ(comparison.newer, 2);
  EXPECT_EQ(comparison.matchedPoints, 20u);
  ASSERT_EQ(comparison.settings.size(), 8u);  // 2 paths x 4 settings
  EXPECT_TRUE(comparison.AnyExceeds());

  const SettingComparison& drift = Setting(comparison, 0, 0);
  EXPECT_EQ(drift.points, 10u);
  EXPECT_NEAR(drift.largestDifference, 0.2, 1e-12);
  EXPECT_NEAR(drift.meanDifference, 0.2, 1e-12);
  EXPECT_FALSE(drift.exceeds);
  EXPECT_NEAR(drift.gradientChange, 0.0, 1e-9);

  const SettingComparison& step = Setting(comparison, 1, 2);
  EXPECT_NEAR(step.largestDifference, 1.5, 1e-12);
  EXPECT_EQ(step.largestAt, 300e6);
  EXPECT_NEAR(step.meanDifference, 0.15, 1e-12);
  EXPECT_TRUE(step.exceeds);
  EXPECT_NEAR(step.olderGradient, 0.0, 1e-9);
  EXPECT_NEAR(step.newerGradient, 30.0, 1e-9);
  EXPECT_NEAR(step.gradientChange, 30.0, 1e-9);

  const SettingComparison& untouched = Setting(comparison, 1, 3);
  EXPECT_EQ(untouched.largestDifference, 0.0);
  EXPECT_FALSE(untouched.exceeds);
}

// A value that went down counts by its size, and keeps its sign.
TEST(CompareRuns, TheLargestDifferenceIsTheLargestInSizeWithItsSign) {
  const RunRecord older = FlatRun(1);
  RunRecord newer = FlatRun(2);
  *PointAt(newer, 0, 150e6).settings[1].value += 0.8;
  *PointAt(newer, 0, 400e6).settings[1].value -= 1.25;
  const RunComparison comparison = CompareRuns(older, newer, 1.0);
  const SettingComparison& setting = Setting(comparison, 0, 1);
  EXPECT_NEAR(setting.largestDifference, -1.25, 1e-12);
  EXPECT_EQ(setting.largestAt, 400e6);
  EXPECT_NEAR(setting.meanDifference, (0.8 - 1.25) / 10, 1e-12);
  EXPECT_TRUE(setting.exceeds);
}

TEST(CompareRuns, FlagsOnlyBeyondTheThreshold) {
  const RunRecord older = FlatRun(1);
  RunRecord newer = FlatRun(2);
  *PointAt(newer, 0, 100e6).settings[0].value += 0.5;
  const struct {
    double threshold;
    bool exceeds;
  } cases[] = {{0.0, true}, {0.49, true}, {0.5 + 1e-9, false}, {1.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    EXPECT_EQ(Setting(CompareRuns(older, newer, c.threshold), 0, 0).exceeds, c.exceeds);
  }
}

// Points pair up by path, range and frequency only; a setting missing in either run is left out,
// and a gradient is never taken across two ranges.
TEST(CompareRuns, MatchesPointsByPathRangeAndFrequency) {
  RunRecord older = FlatRun(1);
  RunRecord newer = FlatRun(2);
  newer.end.points.push_back(SamplePoint(0, 1, 900e6, 3.0, 4));  // only in the newer run
  PointAt(older, 1, 100e6).range = 7;                            // same frequency, other range
  PointAt(newer, 0, 200e6).settings[3].value.reset();            // the missing mark
  // A jump at the border of the ranges (350 MHz is the first point of range 1).
  for (PointResult& point : newer.end.points) {
    if (point.path == 0 && point.range == 1) *point.settings[2].value += 0.3;
  }

  const RunComparison comparison = CompareRuns(older, newer, 1.0);
  EXPECT_EQ(comparison.matchedPoints, 19u);
  EXPECT_EQ(comparison.onlyNewer, 2u);
  EXPECT_EQ(comparison.onlyOlder, 1u);
  EXPECT_EQ(Setting(comparison, 0, 3).points, 9u);
  EXPECT_EQ(Setting(comparison, 1, 0).points, 9u);
  const SettingComparison& jump = Setting(comparison, 0, 2);
  EXPECT_NEAR(jump.meanDifference, 0.3 * 5 / 10, 1e-12);
  EXPECT_NEAR(jump.newerGradient, 0.0, 1e-9);
}

}  // namespace
}  // namespace results
