#include "acquisition/value_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/acquisition_state.h"
#include "acquisition/correction_data.h"
#include "acquisition/run_options.h"
#include "gtest/gtest.h"
#include "instruments/analyzer_control.h"
#include "instruments/analyzer_control_test_peer.h"
#include "instruments/generator_control.h"
#include "tests/support/fake_bus.h"
#include "tests/support/recording_env.h"

namespace acquisition {
namespace {

using output::CorrectionPoint;
using output::MessageBoxIcon;

class RecordingOwner : public output::StatusSink {
 public:
  struct Box {
    std::string text;
    std::string title;
    MessageBoxIcon icon;
    bool operator==(const Box&) const = default;
  };
  std::intptr_t Send(std::uint32_t, const char*) override { return 0; }
  void ShowMessageBox(std::string_view text, std::string_view title, MessageBoxIcon icon) override {
    boxes.push_back({std::string(text), std::string(title), icon});
  }
  std::vector<Box> boxes;
};

// Frees a list built by the reader or by a test.
void FreeList(CorrectionPoint* head) {
  CorrectionPoint* node = head->first != nullptr ? head->first : head;
  while (node != nullptr) {
    CorrectionPoint* next = node->next;
    delete node;
    node = next;
  }
}

std::vector<const CorrectionPoint*> Nodes(const CorrectionPoint* head) {
  std::vector<const CorrectionPoint*> nodes;
  for (const CorrectionPoint* n = head->first; n != nullptr; n = n->next) nodes.push_back(n);
  return nodes;
}

std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A DXQ-3N and a generator identified over the (fake) bus, in a folder of the test's own.
class ValueFileTest : public testing_support::FakeBusTest {
 protected:
  void SetUp() override {
    FakeBusTest::SetUp();
    instruments::ResetAnalyzer();
    instruments::ResetGenerator();
    ResetRunOptions();
    ResetAcquisitionState();
    instruments::GeneratorControl& generator = instruments::GetGenerator();
    generator.Connect();
    gpib_.Reset();
    gpib_.AddResponse("Kalvenhoff,GVX31KA,100012,1.2\n");
    ASSERT_TRUE(generator.Identify());                              // 300 kHz to 3.3 GHz
    analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005/003,2.40");  // 10 MHz to 3 GHz
    GetAcquisitionState().analyzerOptions = "B4,B9";
    GetRunOptions().tgAttenuation = 10.0;

    folder_ = std::filesystem::temp_directory_path() /
              ("dxq_values_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    file_ = (folder_ / "wqt_100005_003.csv").string();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    instruments::ResetAnalyzer();
    instruments::ResetGenerator();
    ResetRunOptions();
    ResetAcquisitionState();
    FakeBusTest::TearDown();
  }
  std::string FileText() const {
    std::ifstream file(file_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void WriteFile(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }

  testing_support::RecordingEnv env_;
  platform::ScopedEnv scoped_{env_};
  instruments::AnalyzerControl& analyzer_ = instruments::GetAnalyzer();
  RecordingOwner owner_;
  std::filesystem::path folder_;
  std::string file_;
};

const std::string kHeader =
    "v2\n"
    "Kalvenhoff,DXQ-3N,100005/003,2.40;B4,B9\n"
    "Kalvenhoff,GVX31KA,100012,1.2\n"
    "10000000.00;3000000000.00;10.00\n";

TEST_F(ValueFileTest, WithoutPointsTheFileHoldsTheFourHeaderLines) {
  WriteCsvFile(&owner_, file_, nullptr);
  EXPECT_EQ(FileText(), kHeader);

  CorrectionPoint head;  // a fresh head that never received a point
  WriteCsvFile(&owner_, file_, &head);
  EXPECT_EQ(FileText(), kHeader);
  EXPECT_TRUE(owner_.boxes.empty());
}

TEST_F(ValueFileTest, TheSpanIsTheGivenOneWhenSet) {
  RunOptions& options = GetRunOptions();
  options.startFrequency = 2.5e7;
  options.startFrequencyGiven = 1;
  options.stopFrequency = 1.25e9;
  options.stopFrequencyGiven = 1;
  WriteCsvFile(&owner_, file_, nullptr);
  EXPECT_EQ(FileText(),
            "v2\n"
            "Kalvenhoff,DXQ-3N,100005/003,2.40;B4,B9\n"
            "Kalvenhoff,GVX31KA,100012,1.2\n"
            "25000000.00;1250000000.00;10.00\n");
}

TEST(EffectiveSpan, TheRangeThatAnalyzerAndGeneratorBothCover) {
  instruments::ResetAnalyzer();
  instruments::ResetGenerator();
  ResetRunOptions();
  instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-18,100006,2.40");  // 10 MHz..18 GHz
  const double generatorMin = instruments::GetGenerator().GetMinFrequency();
  const double generatorMax = instruments::GetGenerator().GetMaxFrequency();
  ASSERT_LT(generatorMin, 1e7);
  ASSERT_LT(generatorMax, 1.8e10);
  EXPECT_EQ(GetStartFrequency(), 1e7) << "the analyzer's lower limit is the higher one";
  EXPECT_EQ(GetStopFrequency(), generatorMax) << "the generator's upper limit is the lower one";
  instruments::GetAnalyzer().ConfigureModel("Kalvenhoff,DXQ-1,100006,2.40");  // up to 1 GHz
  EXPECT_EQ(GetStopFrequency(), 1e9);
  instruments::ResetAnalyzer();
  instruments::ResetGenerator();
}

TEST_F(ValueFileTest, PointLinesUseDecimalCommasAndTheLastHasNoLineFeed) {
  CorrectionPoint* head = new CorrectionPoint{};
  CorrectionPoint point = EmptyCorrectionPoint();
  point.frequency = 100000.0;  // 100 kHz
  point.values[0] = 1.5;
  point.values[1] = -0.25;
  CorrectionPoint* last = AppendCorrectionPoint(head, point);
  point = EmptyCorrectionPoint();
  point.frequency = 1.5e9;
  point.path = 3;
  point.range = 5;
  for (int k = 0; k < 18; ++k) point.values[k] = 1000.0 + k;
  AppendCorrectionPoint(last, point);

  WriteCsvFile(&owner_, file_, head);
  EXPECT_EQ(FileText(), kHeader + "100000;0;0;1,500000;-0,250000" + Repeat(";-99999,000000", 16) +
                            "\n"
                            "1500000000;3;5;1000,000000;1001,000000;1002,000000;1003,000000;"
                            "1004,000000;1005,000000;1006,000000;1007,000000;1008,000000;"
                            "1009,000000;1010,000000;1011,000000;1012,000000;1013,000000;"
                            "1014,000000;1015,000000;1016,000000;1017,000000");
  // Any node of the list will do: the writer starts from the first.
  WriteCsvFile(&owner_, file_, last);
  EXPECT_EQ(FileText().substr(kHeader.size(), 7), "100000;");
  FreeList(head);
}

TEST_F(ValueFileTest, WhatIsWrittenIsReadBackAndTheAnalyzerFollowsTheFile) {
  instruments::AnalyzerControlTestPeer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-6,100007/002,2.40");
  CorrectionData data(analyzer_);
  CorrectionPoint* written = new CorrectionPoint{};
  CorrectionPoint* last = written;
  const struct {
    double frequency;
    std::uint32_t path, range;
  } points[] = {{1e8, 0, 0}, {7e9, 0, 0}, {1e8, 1, 0}, {3e9, 1, 5}, {5e8, 2, 0}};
  double value = -20.0;
  for (const auto& p : points) {
    CheckedVector<double>& values = data.Values(p.range, p.path);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = (value += 0.123456);
    data.InTolerance(p.range, p.path)[2] = 0;  // read back as 1: the file keeps no flags
    last = AppendCorrectionPoint(last, MakeCorrectionPoint(p.frequency, p.path, p.range, data));
  }
  WriteCsvFile(&owner_, file_, written);

  instruments::ResetAnalyzer();
  instruments::AnalyzerControlTestPeer::SetPreselectorInfo(analyzer_, "PRESEL:1234");
  CorrectionPoint* read = new CorrectionPoint{};
  FrequencyBounds bounds{5e8, 6e8};
  EXPECT_TRUE(ReadCsvFile(&owner_, file_, read, &bounds));
  EXPECT_TRUE(owner_.boxes.empty());
  EXPECT_EQ(analyzer_.GetIdentification(), "Kalvenhoff,DXQ-6,100007/002");
  EXPECT_EQ(analyzer_.GetSerialNumber(), "100007_002");
  EXPECT_EQ(analyzer_.GetPathCount(), 4u);
  EXPECT_EQ(bounds.lower, 1e8);
  EXPECT_EQ(bounds.upper, 7e9);

  const auto before = Nodes(written);
  const auto after = Nodes(read);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front(), read) << "the given head holds the first point";
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i]->frequency, before[i]->frequency);
    EXPECT_EQ(after[i]->path, before[i]->path);
    EXPECT_EQ(after[i]->range, before[i]->range);
    EXPECT_EQ(after[i]->first, read);
    EXPECT_EQ(after[i]->prev, i == 0 ? nullptr : after[i - 1]);
    const std::size_t used = before[i]->path % 2 == 0 ? 18 : 15;
    for (std::size_t k = 0; k < 18; ++k) {
      // Six decimals are kept: the values were chosen with six.
      EXPECT_NEAR(after[i]->values[k], before[i]->values[k], 5e-7) << k;
      EXPECT_EQ(after[i]->inTolerance[k], k < used ? 1u : 0u) << k;
    }
  }
  FreeList(written);
  FreeList(read);
}

TEST_F(ValueFileTest, AMissingValueLeavesItsSlotToTheNextField) {
  WriteFile("v2\nKalvenhoff,DXQ-3N,100005,2.40;\ngen\n0.00;0.00;0.00\n1000000;1;0;1,5;-99999;2,0");
  CorrectionPoint* head = new CorrectionPoint{};
  FrequencyBounds bounds{2e6, 3e6};
  ASSERT_TRUE(ReadCsvFile(&owner_, file_, head, &bounds));
  ASSERT_EQ(Nodes(head).size(), 1u);
  EXPECT_EQ(head->frequency, 1e6);
  EXPECT_EQ(head->path, 1u);
  EXPECT_EQ(head->range, 0u);
  EXPECT_EQ(head->values[0], 1.5);
  EXPECT_EQ(head->values[1], 2.0);
  EXPECT_EQ(head->inTolerance[0], 1u);
  EXPECT_EQ(head->inTolerance[1], 1u);
  for (int k = 2; k < 18; ++k) EXPECT_EQ(head->inTolerance[k], 0u) << "nothing else counted";
  EXPECT_EQ(bounds.lower, 1e6);
  EXPECT_EQ(bounds.upper, 3e6);
  FreeList(head);
}

TEST_F(ValueFileTest, AFileOfAnotherFormatVersionIsRefusedAndChangesNothing) {
  const std::string versionBox =
      "This version of the correction data acquisition is only\n"
      "able to read files of format version v2!";
  const std::string rest = "Kalvenhoff,DXQ-18,100006,2.40;B4\ngen\n0.00;0.00;0.00\n1e6;0;0;1,0";
  const std::string firstLines[] = {"v1\n",  "v2",    "v2\r\n", "",
                                    " v2\n", "v22\n", "V2\n",   std::string(3000, 'v') + "\n"};
  for (const std::string& first : firstLines) {
    SCOPED_TRACE(first.substr(0, 10));
    owner_.boxes.clear();
    WriteFile(first.empty() ? "" : first + rest);
    CorrectionPoint head;
    FrequencyBounds bounds{1e7, 2e7};
    EXPECT_FALSE(ReadCsvFile(&owner_, file_, &head, &bounds));
    EXPECT_EQ(owner_.boxes, (std::vector<RecordingOwner::Box>{
                                {versionBox, "Couldn't open file", MessageBoxIcon::Error}}));
    EXPECT_EQ(head.first, nullptr) << "no node added";
    EXPECT_EQ(bounds.lower, 1e7);
    EXPECT_EQ(analyzer_.GetModel(), "DXQ-3N") << "the analyzer is left as it was";
  }
}

TEST_F(ValueFileTest, FilesThatCannotBeOpenedOrCreatedGetAWarningBox) {
  const std::string missing = (folder_ / "missing" / "wqt_1.csv").string();
  CorrectionPoint head;
  FrequencyBounds bounds;
  EXPECT_FALSE(ReadCsvFile(&owner_, missing, &head, &bounds));
  WriteCsvFile(&owner_, missing, nullptr);
  EXPECT_EQ(owner_.boxes,
            (std::vector<RecordingOwner::Box>{
                {"Couldn't open file " + missing + "!", "Attention!", MessageBoxIcon::Warning},
                {"Couldn't create file " + missing + "!", "Attention!", MessageBoxIcon::Warning}}));
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Console mode: the box is a prompt that waits for Enter.
  env_.input = "\n";
  WriteCsvFile(nullptr, missing, nullptr);
  EXPECT_EQ(env_.Text(), "Attention!\nCouldn't create file " + missing + "!\n");
  EXPECT_EQ(env_.input, "");
}

TEST_F(ValueFileTest, TheAnalyzerIsConfiguredFromTheFirstThreeFieldsOfLine2) {
  // What the analyzer makes of missing fields is its own rule; the file decides what it is given.
  const struct {
    std::string line2;
    std::string identification;
    std::string model;
  } cases[] = {
      {"Kalvenhoff,DXQ-18,100006/002,2.40;B4,B9", "Kalvenhoff,DXQ-18,100006/002", "DXQ-18"},
      // Fewer than three commas: the whole line, without its line feed.
      {"Kalvenhoff,DXQ-3N", "Kalvenhoff,DXQ-3N", "DXQ-3N"},
      {"Kalvenhoff,DXQ-3N,100005;B4,B9,B22", "Kalvenhoff,DXQ-3N,100005;B4", "DXQ-3N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line2);
    WriteFile("v2\n" + c.line2 + "\ngen\n0.00;0.00;0.00\n");
    CorrectionPoint head;
    FrequencyBounds bounds;
    EXPECT_TRUE(ReadCsvFile(&owner_, file_, &head, &bounds));
    EXPECT_EQ(analyzer_.GetIdentification(), c.identification);
    EXPECT_EQ(analyzer_.GetModel(), c.model);
    EXPECT_EQ(head.first, nullptr);
  }
  WriteFile("v2\nKalvenhoff,DXQ-18,100006/002,2.40;B4,B9\n");
  CorrectionPoint head;
  FrequencyBounds bounds;
  EXPECT_TRUE(ReadCsvFile(&owner_, file_, &head, &bounds));
  EXPECT_EQ(analyzer_.GetSerialNumber(), "100006_002");
  EXPECT_EQ(analyzer_.GetRangeCount(0), 3u) << "the grids follow the model of the file";
}

TEST_F(ValueFileTest, OverlongAndMalformedLinesAreHandledSafely) {
  // A line of exactly 2048 characters with its line feed is read; one more and it is skipped
  // whole, so that its tail never passes for a line of its own.
  const std::string fits = "5000000;0;0;1,0;" + std::string(2047 - 19, '0') + "2,5";
  ASSERT_EQ(fits.size() + 1, 2048u);
  const std::string tooLong = "6000000;0;0;1,0;" + std::string(2048 - 19, '0') + "2,5";
  WriteFile(kHeader + fits + "\n" + tooLong + "\n" +
            "7e6\n"                    // no ';': a node with the frequency only
            "\n"                       // empty: skipped
            "inf;0;0;1,0\n"            // no usable frequency: skipped
            "8e6;0;0;nan;3,0;1e400\n"  // not finite: counted as missing
            "9e6;2;1;" +
            Repeat("1,0;", 25) +
            "\n"  // more than 18 values: 18 counted
            "1e7;0;0;4" +
            std::string(1, '\0') +
            ",5;;x\n"
            "2e7;0;0;-99999");
  CorrectionPoint* head = new CorrectionPoint{};
  FrequencyBounds bounds{1e9, 1e9};
  ASSERT_TRUE(ReadCsvFile(&owner_, file_, head, &bounds));
  const auto nodes = Nodes(head);
  ASSERT_EQ(nodes.size(), 6u);

  EXPECT_EQ(nodes[0]->frequency, 5e6);
  EXPECT_EQ(nodes[0]->values[0], 1.0);
  EXPECT_EQ(nodes[0]->values[1], 2.5);
  EXPECT_EQ(nodes[1]->frequency, 7e6);
  EXPECT_EQ(nodes[1]->inTolerance[0], 0u);
  EXPECT_EQ(nodes[2]->frequency, 8e6);
  EXPECT_EQ(nodes[2]->values[0], 3.0);
  EXPECT_EQ(nodes[2]->inTolerance[1], 0u);
  EXPECT_EQ(nodes[3]->path, 2u);
  EXPECT_EQ(nodes[3]->range, 1u);
  EXPECT_EQ(nodes[3]->inTolerance[17], 1u);
  EXPECT_EQ(nodes[4]->values[0], 4.0) << "a zero byte ends the field's number";
  EXPECT_EQ(nodes[4]->values[1], 0.0) << "an empty field reads as 0";
  EXPECT_EQ(nodes[4]->values[2], 0.0);
  EXPECT_EQ(nodes[4]->inTolerance[2], 1u);
  EXPECT_EQ(nodes[5]->frequency, 2e7);
  EXPECT_EQ(nodes[5]->inTolerance[0], 0u);
  EXPECT_EQ(bounds.lower, 5e6);
  EXPECT_EQ(bounds.upper, 1e9);
  FreeList(head);
}

// A file cut off anywhere: whatever is left is read without harm, never more than the whole.
TEST_F(ValueFileTest, EveryTruncationOfAFileIsReadSafely) {
  const std::string whole = kHeader + "1000000;0;0;1,5;2,5\n2000000;0;0;3,5;-99999;4,5";
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    WriteFile(whole.substr(0, length));
    CorrectionPoint* head = new CorrectionPoint{};
    FrequencyBounds bounds{1e9, 1e9};
    const bool read = ReadCsvFile(&owner_, file_, head, &bounds);
    EXPECT_EQ(read, length >= 3);
    EXPECT_LE(Nodes(head).size(), 2u);
    FreeList(head);
  }
}

}  // namespace
}  // namespace acquisition
