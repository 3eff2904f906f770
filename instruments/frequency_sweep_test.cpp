/*
 * Tests FrequencySweep on an analyzer configured from an identification text: which frequencies
 * Next yields on a path, how PointIndex and CountPoints number them, and how the band and the
 * range follow the sweep. Each test configures the process's analyzer, builds a sweep on it, sets
 * start and stop, and then drains Next until kSweepDone through the fixture helpers. The fixture
 * resets the process state before and after every test.
 */
#include "instruments/frequency_sweep.h"

#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "platform/process_state.h"

namespace instruments {

namespace {

// The sweep over an analyzer of the given model; no bus is open, so band changes go nowhere.
class FrequencySweepTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }
  // The preselector info is set before ConfigureModel runs, so the model is configured with it
  // already in place.
  void Configure(const char* model, bool preselector = false) {
    if (preselector) AnalyzerControlTestPeer::SetPreselectorInfo(GetAnalyzer(), "PRESEL:1234");
    GetAnalyzer().ConfigureModel(std::string("Kalvenhoff,") + model + ",100005,2.40");
  }
  // Every frequency that Next yields on the path, from start to stop.
  static std::vector<double> Sweep(FrequencySweep& sweep, std::uint32_t path) {
    std::vector<double> points;
    // Goes through SweepWithRanges, so FindRange is called at every point here too.
    for (const auto& [f, range] : SweepWithRanges(sweep, path)) points.push_back(f);
    return points;
  }
  // The same with the range of each point, as the sweep sees it when it yields the point.
  static std::vector<std::pair<double, int>> SweepWithRanges(FrequencySweep& sweep,
                                                             std::uint32_t path) {
    std::vector<std::pair<double, int>> points;
    for (double f = sweep.Next(path); f != kSweepDone; f = sweep.Next(path)) {
      // The range is looked up at the point rounded down to 10 kHz, as the sweep sees it; for
      // example 1e5 + 10354550 = 10454550 Hz is looked up at 10450000 Hz.
      points.emplace_back(f, sweep.FindRange(RoundDownTo10kHz(f), path));
      if (points.size() > 10000) break;  // a sweep that never ends fails the test
    }
    return points;
  }
};

TEST_F(FrequencySweepTest, ABypassPathStepsOnTheGridOfItsStep) {
  Configure("DXQ-3N");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(1e7);
  sweep.SetStop(3e8);
  // The start, 1e7, lies off the 5e7 grid; the first point Next yields is 5e7, and the stop, 3e8,
  // is itself a grid point and is included.
  EXPECT_EQ(Sweep(sweep, 0), (std::vector<double>{5e7, 1e8, 1.5e8, 2e8, 2.5e8, 3e8}));
}

TEST_F(FrequencySweepTest, AFrequencyOffTheGridIsSnappedDown) {
  Configure("DXQ-3N");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(7.5e7);
  sweep.SetStop(1e8);
  // 7.5e7 lies halfway between grid points; the first point yielded is the grid point 5e7 below
  // it.
  EXPECT_EQ(Sweep(sweep, 0), (std::vector<double>{5e7, 1e8}));
}

TEST_F(FrequencySweepTest, TheFullSpanOfABypassPath) {
  Configure("DXQ-3N");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(1e7);
  sweep.SetStop(6e9);
  const std::vector<double> points = Sweep(sweep, 0);
  // 5e7 to 6e9 in steps of 5e7 gives 6e9 / 5e7 = 120 points.
  ASSERT_EQ(points.size(), 120u);
  EXPECT_EQ(points.back(), 6e9);
  // The index counts the start point as 1, so a grid point f has index f / 5e7 + 1: 6e9 gives 120
  // + 1 = 121 and 5e7 gives 2.
  EXPECT_EQ(sweep.PointIndex(6e9, 0), 121);
  EXPECT_EQ(sweep.PointIndex(5e7, 0), 2);
}

// Counting a path's points walks it as the sweep will, but leaves the sweep where it was, switches
// no band and takes no Change Input meant for the sweep itself.
TEST_F(FrequencySweepTest, CountingThePointsChangesNothing) {
  Configure("DXQ-6", true);
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(1e9);
  sweep.SetStop(3e9);
  // Set before counting, so the checks below can show that CountPoints did not consume it.
  SkipRange() = true;
  const int bypass = sweep.CountPoints(0);
  const int filter = sweep.CountPoints(1);
  EXPECT_TRUE(SkipRange()) << "left for the sweep";
  EXPECT_EQ(sweep.Band(), 0u);
  EXPECT_EQ(sweep.Current(), 1e9);
  // Cleared so that the real sweeps below are not cut short.
  SkipRange() = false;
  // CountPoints counts the start point, which Next does not yield, so it is one more than the
  // yielded points.
  EXPECT_EQ(bypass, 1 + static_cast<int>(Sweep(sweep, 0).size())) << "the first point and the rest";
  EXPECT_EQ(filter, 1 + static_cast<int>(Sweep(sweep, 1).size()));
}

TEST_F(FrequencySweepTest, CrossingIntoAnOverlappingRangeSwitchesTheBand) {
  Configure("DXQ-18");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(5.8e9);
  sweep.SetStop(6.1e9);
  std::vector<double> points;
  std::vector<std::uint32_t> bands;
  for (double f = sweep.Next(0); f != kSweepDone; f = sweep.Next(0)) {
    points.push_back(f);
    bands.push_back(sweep.Band());
  }
  // 5.9 GHz starts range 1 in band 1; back on the bypass grid the band returns to 0.
  EXPECT_EQ(points, (std::vector<double>{5.85e9, 5.9e9, 5.95e9, 6e9, 6.05e9, 6.1e9}));
  EXPECT_EQ(bands, (std::vector<std::uint32_t>{0, 1, 0, 0, 0, 0}));
}

// Path 1 is a filter path, available here because the analyzer is configured with a preselector.
TEST_F(FrequencySweepTest, TheFilterPathOfTheOlderFrontendVisitsEveryRangeInWholeSteps) {
  Configure("DXQ-6", true);
  FrequencySweep sweep(GetAnalyzer());
  EXPECT_EQ(sweep.Step(0, 1), 10354550.0);
  EXPECT_EQ(sweep.PointIndex(1e5, 1), 1);
  EXPECT_EQ(sweep.PointIndex(1e5 + 10354550.0, 1), 2);
  sweep.SetStart(1e5);
  sweep.SetStop(6e9);
  std::map<int, int> pointsPerRange;
  std::vector<double> firsts;
  int lastRange = -1;
  for (const auto& [f, range] : SweepWithRanges(sweep, 1)) {
    if (range != lastRange) firsts.push_back(f);
    lastRange = range;
    ++pointsPerRange[range];
  }
  // 11 + 7 + 9 + 14 + 25 + 71 = 137 points in six ranges.
  EXPECT_EQ(pointsPerRange,
            (std::map<int, int>{{0, 11}, {1, 7}, {2, 9}, {3, 14}, {4, 25}, {5, 71}}));
  // The first point of range 0 is one step above the start, because the start itself is not
  // yielded.
  EXPECT_EQ(firsts,
            (std::vector<double>{1e5 + 10354550.0, 1.02e8, 2.44e8, 6.44e8, 1.294e9, 2.494e9}));
}

TEST_F(FrequencySweepTest, InTheOverlapTheRangeFollowsTheBand) {
  Configure("DXQ-6", true);
  FrequencySweep sweep(GetAnalyzer());
  EXPECT_EQ(sweep.FindRange(1.1e8, 1), 1) << "band 0: the upper range";
  sweep.SetStart(1e5);
  sweep.SetStop(6e9);
  sweep.Next(1);
  // A single Next from the start is enough to move the filter path into band 1.
  ASSERT_EQ(sweep.Band(), 1u);
  EXPECT_EQ(sweep.FindRange(1.1e8, 1), 0) << "band 1: still the lower range";
  EXPECT_EQ(sweep.FindRange(1.2e8, 1), 1);
  EXPECT_EQ(sweep.FindRange(1e5, 1), 0);
  EXPECT_EQ(sweep.FindRange(1e10, 1), 5) << "above all ranges: the last";
}

// The hardware info is set before the model is configured, so the configuration sees the newer
// frontend.
TEST_F(FrequencySweepTest, TheNewerFrontendUsesItsOwnStepsAndRanges) {
  AnalyzerControlTestPeer::SetHardwareInfo(GetAnalyzer(), "FRONTEND 1|6284.7000|02|01|05|00");
  Configure("DXQ-6", true);
  FrequencySweep sweep(GetAnalyzer());
  // On path 3 the first two ranges have different steps, 11 MHz and 26 MHz, while path 2 keeps a
  // 50 MHz step.
  EXPECT_EQ(sweep.Step(0, 3), 1.1e7);
  EXPECT_EQ(sweep.Step(1, 3), 2.6e7);
  EXPECT_EQ(sweep.Step(0, 2), 5e7);
  sweep.SetStart(1e5);
  sweep.SetStop(6e9);
  std::map<int, int> pointsPerRange;
  for (const auto& [f, range] : SweepWithRanges(sweep, 3)) ++pointsPerRange[range];
  // The upper four ranges have the same point counts as on the older frontend's path 1; only
  // ranges 0 and 1 differ.
  EXPECT_EQ(pointsPerRange,
            (std::map<int, int>{{0, 7}, {1, 8}, {2, 9}, {3, 14}, {4, 25}, {5, 71}}));
}

TEST_F(FrequencySweepTest, SkipRangeEndsThePathOnceAndIsCleared) {
  Configure("DXQ-3N");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStart(1e7);
  sweep.SetStop(6e9);
  EXPECT_EQ(sweep.Next(0), 5e7);
  SkipRange() = true;
  // The flag ends the path at once, even though points up to 6e9 remain.
  EXPECT_EQ(sweep.Next(0), kSweepDone);
  EXPECT_FALSE(SkipRange());
}

// The model is configured without a preselector, so path 2 has no ranges.
TEST_F(FrequencySweepTest, APathWithoutRangesHasNoPoints) {
  Configure("DXQ-3N");
  FrequencySweep sweep(GetAnalyzer());
  sweep.SetStop(6e9);
  EXPECT_EQ(sweep.Next(2), kSweepDone);
  // The values for a path without ranges are pinned here: FindRange gives 4 and PointIndex 0.
  EXPECT_EQ(sweep.FindRange(1e9, 2), 4);
  EXPECT_EQ(sweep.PointIndex(1e9, 2), 0);
}

}  // namespace
}  // namespace instruments
