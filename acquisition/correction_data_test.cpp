/*
 * Tests CorrectionData, the store of correction vectors per signal path and range that is shaped
 * by the configured analyzer, along with MakeCorrectionPoint and AppendCorrectionPoint. Each
 * fixture test resets the process state before and after it runs. It may inject a preselector
 * answer through the test peer, then configures the shared analyzer by identification string and
 * only then builds CorrectionData from it. The tests pin the vector sizes and start values,
 * out_of_range on a bad path, range or entry index, that accessors return the stored vectors
 * themselves, and how points are built and linked.
 */
#include "acquisition/correction_data.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "platform/process_state.h"

namespace acquisition {
namespace {

using instruments::AnalyzerControlTestPeer;
using output::CorrectionPoint;

// The analyzer is the process-wide instance, and the resets in SetUp and TearDown keep one test's
// model from carrying into the next.
class CorrectionDataTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessState(); }
  void TearDown() override { platform::ResetProcessState(); }
  instruments::AnalyzerControl& analyzer_ = instruments::GetAnalyzer();
};

struct ShapeCase {
  const char* identification;
  const char* preselectorInfo;
  std::vector<std::vector<std::size_t>> settings;  // [path][range]: number of settings
};

TEST_F(CorrectionDataTest, EveryVectorIsCutToTheSettingsOfItsPathAndRange) {
  const std::vector<std::size_t> filter(6, 15);
  const ShapeCase cases[] = {
      {"Kalvenhoff,DXQ-3N,100005,2.40", "", {{17}}},
      {"Kalvenhoff,DXQ-18,100006,2.40", "", {{15, 15, 15}}},
      {"Kalvenhoff,DXQ-6,100007,2.40", "PRESEL:1234", {{18}, filter, {18}, filter}},
      // A preselector reported by a model without preselector paths changes nothing.
      {"Kalvenhoff,DXQ-3N,100005,2.40", "1:1166.6004.02 100520", {{17}}},
      {"Kalvenhoff,DXQ-18,100006,2.40", "1:1166.6004.02 100520", {{15, 15, 15}}},
      {"Kalvenhoff,DXQ-6,100007,2.40", "1:", {{11}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.identification);
    // Resetting the analyzer before the preselector answer is set gives each case a fresh analyzer
    // rather than the previous case's model.
    instruments::ResetAnalyzer();
    AnalyzerControlTestPeer::SetPreselectorInfo(analyzer_, c.preselectorInfo);
    analyzer_.ConfigureModel(c.identification);
    CorrectionData data(analyzer_);

    // The outer vector gives the path count: four for the DXQ-6 with the PRESEL answer, one for
    // every other case.
    ASSERT_EQ(data.GetPathCount(), c.settings.size());
    for (std::uint32_t p = 0; p < c.settings.size(); ++p) {
      ASSERT_EQ(data.GetRangeCount(p), c.settings[p].size()) << "path " << p;
      // Cal-signal errors are one vector per path, sized by that path's range 0: 18 for paths 0
      // and 2, 15 for paths 1 and 3.
      EXPECT_EQ(data.CalSignalErrors(p).Entries(), std::vector<double>(c.settings[p][0], 0.0));
      for (std::uint32_t r = 0; r < c.settings[p].size(); ++r) {
        SCOPED_TRACE("path " + std::to_string(p) + " range " + std::to_string(r));
        const std::size_t n = c.settings[p][r];
        EXPECT_EQ(data.Values(r, p).Entries(), std::vector<double>(n, 0.0));
        // Previous values start at -9999.0, while values and frequency errors start at zero,
        // in-tolerance flags at 1 and violations default-constructed.
        EXPECT_EQ(data.PreviousValues(r, p).Entries(), std::vector<double>(n, -9999.0));
        EXPECT_EQ(data.CalFrequencyErrors(r, p).Entries(), std::vector<double>(n, 0.0));
        EXPECT_EQ(data.InTolerance(r, p).Entries(), std::vector<std::int32_t>(n, 1));
        EXPECT_EQ(data.Violations(r, p).Entries(), std::vector<LimitViolation>(n));
      }
    }
  }
}

TEST_F(CorrectionDataTest, AccessBeyondAPathARangeOrAnEntryThrowsOutOfRange) {
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-18,100006,2.40");  // one path, three ranges of 15
  CorrectionData data(analyzer_);
  const CorrectionData& constData = data;

  // Accessors take the range first and the path second: Values(3, 0) asks for a fourth range of
  // the only path, and Values(0, 1) asks for a second path.
  EXPECT_THROW(data.Values(3, 0), std::out_of_range);
  EXPECT_THROW(data.Values(0, 1), std::out_of_range);
  EXPECT_THROW(data.PreviousValues(3, 0), std::out_of_range);
  EXPECT_THROW(data.CalFrequencyErrors(0, 1), std::out_of_range);
  EXPECT_THROW(data.InTolerance(3, 0), std::out_of_range);
  EXPECT_THROW(data.Violations(0, 4), std::out_of_range);
  EXPECT_THROW(data.CalSignalErrors(1), std::out_of_range);
  EXPECT_THROW(data.GetRangeCount(1), std::out_of_range);
  EXPECT_THROW(constData.Values(0, 1), std::out_of_range);

  // Entries are checked too: 14 is the last index of 15 settings and 15 throws, for reads and
  // writes and for the const overloads alike.
  EXPECT_NO_THROW(data.Values(2, 0)[14] = 1.0);
  EXPECT_THROW(data.Values(2, 0)[15] = 1.0, std::out_of_range);
  EXPECT_THROW(data.PreviousValues(0, 0)[15], std::out_of_range);
  EXPECT_THROW(data.InTolerance(1, 0)[15] = 0, std::out_of_range);
  EXPECT_THROW(data.Violations(0, 0)[99].gradient = 1.0, std::out_of_range);
  EXPECT_THROW(data.CalSignalErrors(0)[15], std::out_of_range);
  EXPECT_THROW(constData.InTolerance(0, 0)[15], std::out_of_range);
}

TEST_F(CorrectionDataTest, AccessorsHandOutTheVectorsThemselves) {
  AnalyzerControlTestPeer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-6,100007,2.40");
  CorrectionData data(analyzer_);

  // Paths 1 and 3 each have six ranges of 15 settings, so range 2 and entry 4 exist on both.
  data.Values(2, 1)[4] = -1.25;
  data.Violations(2, 1)[4] = {1, 31.5, 0, 0.0};
  EXPECT_EQ(data.Values(2, 1)[4], -1.25);
  EXPECT_EQ(data.Violations(2, 1)[4], (LimitViolation{1, 31.5, 0, 0.0}));
  EXPECT_EQ(data.Values(2, 3)[4], 0.0) << "the same range of another path is a vector of its own";

  // Before a further path's cal-frequency read-back, the working vector of path 0 takes a copy of
  // that path's own range-0 vector, and with it its size.
  data.CalFrequencyErrors(0, 0) = data.CalFrequencyErrors(0, 1);
  // Path 0's range 0 held 18 entries, and after the assignment it holds path 1's 15, so index 15
  // now throws.
  EXPECT_EQ(data.CalFrequencyErrors(0, 0).size(), 15u);
  EXPECT_THROW(data.CalFrequencyErrors(0, 0)[15], std::out_of_range);
}

TEST_F(CorrectionDataTest, APointCarriesTheSettingsOfItsRangeAndMarksTheUnusedSlots) {
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005,2.40");  // 17 settings
  CorrectionData data(analyzer_);
  for (std::size_t k = 0; k < 17; ++k) data.Values(0, 0)[k] = 0.5 * static_cast<double>(k);
  data.InTolerance(0, 0)[3] = 0;
  // Inside the mask but beyond the absolute limits, or too steep: failed all the same.
  data.Violations(0, 0)[5] = {1, 35.0, 0, 0.0};
  data.Violations(0, 0)[9] = {0, 0.0, 1, 52.0};

  // The point takes the values as they are and clears inTolerance wherever the flag is 0 or a
  // violation is set, here at 3, 5 and 9.
  const CorrectionPoint point = MakeCorrectionPoint(1.5e9, 0, 0, data);
  EXPECT_EQ(point.frequency, 1.5e9);
  EXPECT_EQ(point.path, 0u);
  EXPECT_EQ(point.range, 0u);
  for (std::size_t k = 0; k < 17; ++k) {
    EXPECT_EQ(point.values[k], 0.5 * static_cast<double>(k)) << k;
    EXPECT_EQ(point.inTolerance[k], k == 3 || k == 5 || k == 9 ? 0u : 1u) << k;
  }
  // Index 17 is the first slot past the 17 settings.
  EXPECT_EQ(point.values[17], -99999.0) << "an unused slot holds the missing-value marker";
  EXPECT_EQ(point.inTolerance[17], 0u);
  // The model has one path with one range, so an index of 1 has nothing to read.
  EXPECT_THROW(MakeCorrectionPoint(1.5e9, 1, 0, data), std::out_of_range);
}

// The head is a default-constructed node that the first append fills in place; later appends
// return new nodes, which the test deletes itself.
TEST(AppendCorrectionPoint, TheHeadTakesTheFirstPointAndLaterPointsAreLinkedBehindTheLast) {
  CorrectionPoint* head = new CorrectionPoint{};
  CorrectionPoint data = EmptyCorrectionPoint();
  data.frequency = 1e6;
  data.next = &data;  // links of the record are not taken over

  // The first append returns the head itself, makes it its own first node and leaves it unlinked.
  EXPECT_EQ(AppendCorrectionPoint(head, data), head);
  EXPECT_EQ(head->first, head);
  EXPECT_EQ(head->next, nullptr);
  EXPECT_EQ(head->frequency, 1e6);

  data.frequency = 2e6;
  CorrectionPoint* second = AppendCorrectionPoint(head, data);
  data.frequency = 3e6;
  // Given the head again, the point still goes behind the last node, not into the middle.
  CorrectionPoint* third = AppendCorrectionPoint(head, data);
  ASSERT_NE(second, head);
  EXPECT_EQ(head->next, second);
  EXPECT_EQ(second->prev, head);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(third->prev, second);
  EXPECT_EQ(third->next, nullptr);
  EXPECT_EQ(third->first, head);
  EXPECT_EQ(second->frequency, 2e6);
  EXPECT_EQ(third->frequency, 3e6);

  // Appended nodes belong to the caller and are deleted here from the tail.
  delete third;
  delete second;
  delete head;
}

}  // namespace
}  // namespace acquisition
