/*
 * Tests the value-file writer and reader against real files in a folder of each test's own. The
 * fixture identifies a generator from a queued bus answer, configures the connected analyzer and
 * sets the options and attenuation that CurrentValueFileHeader reads, so a write without an
 * explicit header yields kHeader. RecordingOwner keeps every message box and the recording
 * environment keeps console pieces and prompt input, so a test can compare exactly what one call
 * showed. Lists are built with AppendCorrectionPoint, walked from the head's `first` by Nodes and
 * released with FreeList; tests cover layout, round trips, refusals, truncation, preselector
 * detection and a full disk.
 */
#include "acquisition/value_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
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
#include "tests/support/small_file_system.h"
#include "tests/support/work_folder.h"

namespace acquisition {
namespace {

using output::CorrectionPoint;
using output::MessageBoxIcon;

// Stands in for a window: Send answers 0, and each ShowMessageBox call is appended to `boxes` in
// order, so one EXPECT_EQ against a vector of Box checks every box a call raised, through Box's
// defaulted equality.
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
  // A head that received points starts from `first`, which for a fresh head allocated with new is
  // the head itself; a head that never received a point has a null `first` and only it is deleted.
  // Every node is deleted, so only lists built on the heap may be passed; the tests' stack heads
  // never come here.
  CorrectionPoint* node = head->first != nullptr ? head->first : head;
  while (node != nullptr) {
    CorrectionPoint* next = node->next;
    delete node;
    node = next;
  }
}

// Empty when the head never received a point, which is how the tests see that a read appended
// nothing.
std::vector<const CorrectionPoint*> Nodes(const CorrectionPoint* head) {
  std::vector<const CorrectionPoint*> nodes;
  for (const CorrectionPoint* n = head->first; n != nullptr; n = n->next) nodes.push_back(n);
  return nodes;
}

std::string TextOf(const std::string& fileName) {
  // Binary, so the comparison sees the exact bytes written, with no line ends translated.
  std::ifstream file(fileName, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A count of zero or less gives the empty string.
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
    instruments::GeneratorControl& generator = instruments::GetGenerator();
    generator.Connect();
    gpib_.Reset();
    gpib_.AddResponse("Kalvenhoff,GVX31KA,100012,1.2\n");
    ASSERT_TRUE(generator.Identify());                              // 300 kHz to 3.3 GHz
    analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005/003,2.40");  // 10 MHz to 3 GHz
    GetAcquisitionState().analyzerOptions = "B4,B9";
    GetRunOptions().tgAttenuation = 10.0;

    // Inside the test's own folder, so tests never share a file.
    file_ = (folder_ / "wqt_100005_003.csv").string();
  }
  void TearDown() override { FakeBusTest::TearDown(); }
  std::string FileText() const {
    std::ifstream file(file_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Binary, so a "\r\n", a NUL or a missing final line feed reaches the reader exactly as given.
  void WriteFile(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }

  testing_support::RecordingEnv env_;
  // Console output and prompt input go through env_ while this lives; the tests check env_.pieces
  // and env_.input after a call.
  platform::ScopedEnv scoped_{env_};
  // The global analyzer, the one the value-file code reads for the current header, so
  // ConfigureModel and ResetAnalyzer here change what a header-less write produces.
  instruments::AnalyzerControl& analyzer_ = instruments::GetAnalyzer();
  RecordingOwner owner_;
  testing_support::WorkFolder folder_;
  std::string file_;
};

// The header the fixture's state produces: the version line, the analyzer identification with its
// options after ';', the generator identification, then start, stop and attenuation with two
// decimals and decimal points.
const std::string kHeader =
    "v2\n"
    "Kalvenhoff,DXQ-3N,100005/003,2.40;B4,B9\n"
    "Kalvenhoff,GVX31KA,100012,1.2\n"
    "10000000.00;3000000000.00;10.00\n";

// A null list and a head that never received a point both give the header alone, with no box.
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

// Not a fixture test, so it resets analyzer, generator and options itself, before and after. The
// start is the higher of the two lower limits and the stop the lower of the two upper limits; a
// model reaching only 1 GHz then lowers the stop to its own limit.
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

// The first point holds two values, so its other 16 slots are written as the missing mark; the
// second fills all 18. Frequencies are written without decimals, values with six, and every '.'
// becomes ','.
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
  // Seven characters after the header are the first point's frequency and its ';', proving the
  // write from `last` still began at the list's first node.
  EXPECT_EQ(FileText().substr(kHeader.size(), 7), "100000;");
  FreeList(head);
}

TEST_F(ValueFileTest, WhatIsWrittenIsReadBackAndTheFileTellsItsAnalyzer) {
  // Set before ConfigureModel, so the model configured next is given its preselector paths.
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
    // Each value steps by 0.123456, so every value has at most six decimals and survives the file
    // within the 5e-7 used below.
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = (value += 0.123456);
    data.InTolerance(p.range, p.path)[2] = 0;  // read back as 1: the file keeps no flags
    last = AppendCorrectionPoint(last, MakeCorrectionPoint(p.frequency, p.path, p.range, data));
  }
  WriteCsvFile(&owner_, file_, written);

  instruments::ResetAnalyzer();
  // Reconfigured after the write; the reader must leave this analyzer exactly as it is.
  analyzer_.ConfigureModel("Kalvenhoff,DXQ-3N,100005/003,2.40");  // the one connected now
  CorrectionPoint* read = new CorrectionPoint{};
  // Both start inside the points' span, so only the points decide: the lower drops to 1e8 and the
  // upper rises to 7e9.
  FrequencyBounds bounds{5e8, 6e8};
  ValueFileOrigin origin;
  EXPECT_TRUE(ReadCsvFile(&owner_, file_, read, &bounds, &origin));
  EXPECT_TRUE(owner_.boxes.empty());
  // The identification is cut at its third comma, so the trailing firmware field is gone.
  EXPECT_EQ(origin.analyzer.GetIdentification(), "Kalvenhoff,DXQ-6,100007/002");
  EXPECT_EQ(origin.analyzer.GetSerialNumber(), "100007_002");
  // Points on paths 1 and 2 make the reader configure a preselector analyzer, which has four
  // paths.
  EXPECT_EQ(origin.analyzer.GetPathCount(), 4u) << "points on paths 1 and 2";
  EXPECT_EQ(analyzer_.GetIdentification(), "Kalvenhoff,DXQ-3N,100005/003,2.40")
      << "the connected analyzer is left alone";
  EXPECT_EQ(analyzer_.GetPathCount(), 1u);
  EXPECT_EQ(bounds.lower, 1e8);
  EXPECT_EQ(bounds.upper, 7e9);

  const auto before = Nodes(written);
  const auto after = Nodes(read);
  ASSERT_EQ(after.size(), before.size());
  // The reader puts the first point into the head it was given rather than into a new node.
  EXPECT_EQ(after.front(), read) << "the given head holds the first point";
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i]->frequency, before[i]->frequency);
    EXPECT_EQ(after[i]->path, before[i]->path);
    EXPECT_EQ(after[i]->range, before[i]->range);
    EXPECT_EQ(after[i]->first, read);
    EXPECT_EQ(after[i]->prev, i == 0 ? nullptr : after[i - 1]);
    // The test expects 18 settings on paths 0 and 2 and 15 on path 1; the slots beyond hold the
    // missing mark and read back with flag 0, while every carried value reads back with flag 1,
    // slot 2 included.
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

// A read-back that is missing holds its own slot: the settings after it stay in their columns.
TEST_F(ValueFileTest, AMissingValueKeepsItsSlot) {
  // Slots 1, 4 to 14 and 16 hold the missing mark between real values; none of them may pull a
  // later value into its column.
  const std::string line = "1000000;1;0;3,405000;-99999,000000;3,768000;4,326000" +
                           Repeat(";-99999,000000", 11) + ";7,000000;-99999,000000;8,500000";
  WriteFile(kHeader + line);
  CorrectionPoint* head = new CorrectionPoint{};
  FrequencyBounds bounds{2e6, 3e6};
  ASSERT_TRUE(ReadCsvFile(&owner_, file_, head, &bounds));
  EXPECT_TRUE(owner_.boxes.empty());
  ASSERT_EQ(Nodes(head).size(), 1u);
  EXPECT_EQ(head->frequency, 1e6);
  EXPECT_EQ(head->path, 1u);
  EXPECT_EQ(head->range, 0u);
  const double m = kMissingValue;
  const double expected[18] = {3.405, m, 3.768, 4.326, m, m, m,   m, m,
                               m,     m, m,     m,     m, m, 7.0, m, 8.5};
  for (int k = 0; k < 18; ++k) {
    EXPECT_EQ(head->values[k], expected[k]) << k;
    EXPECT_EQ(head->inTolerance[k], expected[k] == m ? 0u : 1u) << k;
  }
  // Writing the read point again gives the same line byte for byte.
  EXPECT_EQ(PointLineText(*head), line);
  // The bounds only widen: the lower drops to the point's 1e6, the upper stays at 3e6.
  EXPECT_EQ(bounds.lower, 1e6);
  EXPECT_EQ(bounds.upper, 3e6);
  FreeList(head);
}

TEST_F(ValueFileTest, AFileOfAnotherFormatVersionIsRefusedAndChangesNothing) {
  const std::string versionBox =
      "This version of the correction data acquisition is only\n"
      "able to read files of format version v2!";
  const std::string rest = "Kalvenhoff,DXQ-18,100006,2.40;B4\ngen\n0.00;0.00;0.00\n1e6;0;0;1,0";
  // Each fails the exact comparison with "v2\n": another version, no line feed, a CR before it, an
  // empty file, a leading space, a longer number, a capital, and a line over kMaxValueFileLine.
  const std::string firstLines[] = {"v1\n",  "v2",    "v2\r\n", "",
                                    " v2\n", "v22\n", "V2\n",   std::string(3000, 'v') + "\n"};
  for (const std::string& first : firstLines) {
    SCOPED_TRACE(first.substr(0, 10));
    owner_.boxes.clear();
    WriteFile(first.empty() ? "" : first + rest);
    CorrectionPoint head;
    FrequencyBounds bounds{1e7, 2e7};
    ValueFileOrigin origin;
    EXPECT_FALSE(ReadCsvFile(&owner_, file_, &head, &bounds, &origin));
    EXPECT_EQ(owner_.boxes, (std::vector<RecordingOwner::Box>{
                                {versionBox, "Couldn't open file", MessageBoxIcon::Error}}));
    // Refusal happens before any line after the first is read, so list, bounds, origin and the
    // connected analyzer stay as they were.
    EXPECT_EQ(head.first, nullptr) << "no node added";
    EXPECT_EQ(bounds.lower, 1e7);
    EXPECT_EQ(analyzer_.GetModel(), "DXQ-3N") << "the analyzer is left as it was";
    EXPECT_EQ(origin.header.analyzerIdentification, "");
    EXPECT_EQ(origin.analyzer.GetModel(), "");
  }
}

TEST_F(ValueFileTest, FilesThatCannotBeOpenedOrCreatedGetAWarningBox) {
  // Its parent folder does not exist, so neither the open nor the create of the temporary file can
  // succeed.
  const std::string missing = (folder_ / "missing" / "wqt_1.csv").string();
  CorrectionPoint head;
  FrequencyBounds bounds;
  EXPECT_FALSE(ReadCsvFile(&owner_, missing, &head, &bounds));
  EXPECT_FALSE(WriteCsvFile(&owner_, missing, nullptr));
  EXPECT_EQ(owner_.boxes,
            (std::vector<RecordingOwner::Box>{
                {"Couldn't open file " + missing + "!", "Attention!", MessageBoxIcon::Warning},
                {"Couldn't create file " + missing + "!", "Attention!", MessageBoxIcon::Warning}}));
  // A failed create leaves no file behind, neither the file nor its temporary.
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string reason = "Couldn't create file " + missing + ": No such file or directory!\n";
  // Only the console line carries the system's reason; the box names just the file.
  EXPECT_EQ(env_.pieces, (std::vector<testing_support::RecordingEnv::Piece>{{12, reason}}))
      << "the system's reason, in the error colour";

  // Console mode: the box is a prompt that waits for Enter.
  env_.pieces.clear();
  // Without an owner the warning becomes a console prompt, which consumes this line feed; the
  // empty input afterwards shows that it waited.
  env_.input = "\n";
  WriteCsvFile(nullptr, missing, nullptr);
  EXPECT_EQ(env_.Text(), reason + "Attention!\nCouldn't create file " + missing + "!\n");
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
    ValueFileOrigin origin;
    EXPECT_TRUE(ReadCsvFile(&owner_, file_, &head, &bounds, &origin));
    EXPECT_EQ(origin.analyzer.GetIdentification(), c.identification);
    EXPECT_EQ(origin.analyzer.GetModel(), c.model);
    EXPECT_EQ(head.first, nullptr);
    EXPECT_EQ(analyzer_.GetIdentification(), "Kalvenhoff,DXQ-3N,100005/003,2.40");
  }
  WriteFile("v2\nKalvenhoff,DXQ-18,100006/002,2.40;B4,B9\n");
  CorrectionPoint head;
  FrequencyBounds bounds;
  ValueFileOrigin origin;
  EXPECT_TRUE(ReadCsvFile(&owner_, file_, &head, &bounds, &origin));
  EXPECT_EQ(origin.analyzer.GetSerialNumber(), "100006_002");
  // The origin analyzer takes the grids of the model in the file, while the connected analyzer
  // keeps its own single range.
  EXPECT_EQ(origin.analyzer.GetRangeCount(0), 3u) << "the grids follow the model of the file";
  EXPECT_EQ(analyzer_.GetRangeCount(0), 1u) << "the connected DXQ-3N keeps its own";
}

// A line that is no point line of this format is refused whole and named in one box, never read
// with its fields moved; the lines around it are read as they are.
TEST_F(ValueFileTest, MalformedLinesAreRefusedByNameAndNeverShiftColumns) {
  // A line of exactly 2048 characters with its line feed is read; one more and it is refused
  // whole, so that its tail never passes for a line of its own.
  const std::string tail = "1,0" + Repeat(";2,5", 17);
  // "5000000;0;0;" is 12 characters and the tail 71, so 1964 zeros padding slot 0 make 2047
  // characters, 2048 with the line feed; the padded field still reads as 1.0.
  const std::string fits = "5000000;0;0;" + std::string(2047 - 12 - tail.size(), '0') + tail;
  ASSERT_EQ(fits.size() + 1, 2048u);
  // One more zero makes 2049 characters with the line feed, one past the limit, so the whole line
  // is refused.
  const std::string tooLong = "6000000;0;0;" + std::string(2048 - 12 - tail.size(), '0') + tail;
  const struct {
    std::string line;
    const char* refusal;  // null: read
  } lines[] = {
      {fits, nullptr},
      {tooLong, "longer than 2048 characters"},
      {"7e6", "1 field instead of 21"},
      {"7e6;0;0" + Repeat(";1,0", 17), "20 fields instead of 21"},  // a slot short
      {"7e6;0;0" + Repeat(";1,0", 19), "22 fields instead of 21"},
      {"9e6;2;1;" + Repeat("1,0;", 18), "22 fields instead of 21"},  // a ';' at its end
      {"inf;0;0" + Repeat(";1,0", 18), "no frequency"},
      {";0;0" + Repeat(";1,0", 18), "no frequency"},
      {"", nullptr},  // empty: skipped
      // Fields that hold no finite number are missing values in their own slots.
      {"8e6;0;0;nan;3,0;1e400;;x;4" + std::string(1, '\0') + ",5" + Repeat(";1,5", 12), nullptr},
      {"2e7;0;0" + Repeat(";-99999", 18), nullptr},
  };
  std::string text = kHeader;
  std::string box = "These lines of " + file_ + " are not shown:";
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    // No line feed after the last line, like the writer's files.
    text += lines[i].line + (i + 1 < std::size(lines) ? "\n" : "");
    if (lines[i].refusal != nullptr) {
      box += "\nline " + std::to_string(5 + i) + ": " + lines[i].refusal;
    }
  }
  WriteFile(text);
  CorrectionPoint* head = new CorrectionPoint{};
  // Every point read lies below 1e9, so the lower bound drops to 5e6 and the upper stays at 1e9.
  FrequencyBounds bounds{1e9, 1e9};
  ASSERT_TRUE(ReadCsvFile(&owner_, file_, head, &bounds));
  EXPECT_EQ(owner_.boxes,
            (std::vector<RecordingOwner::Box>{{box, "Attention!", MessageBoxIcon::Warning}}));
  const auto nodes = Nodes(head);
  ASSERT_EQ(nodes.size(), 3u);

  EXPECT_EQ(nodes[0]->frequency, 5e6);
  EXPECT_EQ(nodes[0]->values[0], 1.0);
  for (int k = 1; k < 18; ++k) EXPECT_EQ(nodes[0]->values[k], 2.5) << k;

  const double m = kMissingValue;
  // After commas become points: "nan" is not finite, "1e400" overflows to infinity, "" and "x"
  // start with no number, all missing; "4" followed by a NUL reads as 4.0 because the field is
  // read only up to the NUL.
  const double odd[18] = {m,   3.0, m,   m,   m,   4.0, 1.5, 1.5, 1.5,
                          1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5};
  EXPECT_EQ(nodes[1]->frequency, 8e6);
  for (int k = 0; k < 18; ++k) {
    EXPECT_EQ(nodes[1]->values[k], odd[k]) << k;
    EXPECT_EQ(nodes[1]->inTolerance[k], odd[k] == m ? 0u : 1u) << k;
  }
  // Every slot written as -99999 reads back as the missing mark, so every flag is 0.
  EXPECT_EQ(nodes[2]->frequency, 2e7);
  for (int k = 0; k < 18; ++k) EXPECT_EQ(nodes[2]->inTolerance[k], 0u) << k;
  EXPECT_EQ(bounds.lower, 5e6);
  EXPECT_EQ(bounds.upper, 1e9);
  FreeList(head);

  // Past ten the box counts the rest.
  owner_.boxes.clear();
  WriteFile(kHeader + Repeat("1e6;0;0\n", 13));
  CorrectionPoint* none = new CorrectionPoint{};
  ASSERT_TRUE(ReadCsvFile(&owner_, file_, none, &bounds));
  ASSERT_EQ(owner_.boxes.size(), 1u);
  EXPECT_TRUE(owner_.boxes[0].text.ends_with("\nline 14: 3 fields instead of 21\nand 3 more"))
      << owner_.boxes[0].text;
  EXPECT_EQ(none->first, nullptr);
  FreeList(none);
}

// A file cut off anywhere: a line is read only when all its fields have begun, the lines read
// keep their values in their slots, and a cut line is named.
TEST_F(ValueFileTest, EveryTruncationOfAFileIsReadSafely) {
  CorrectionPoint first = EmptyCorrectionPoint();
  first.frequency = 1e6;
  first.values[0] = 1.5;
  first.values[17] = 2.5;
  CorrectionPoint second = EmptyCorrectionPoint();
  second.frequency = 2e6;
  second.values[0] = 3.5;
  second.values[2] = 4.5;
  const std::string firstLine = PointLineText(first);
  const std::string whole = kHeader + firstLine + "\n" + PointLineText(second);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = whole.substr(0, length);
    WriteFile(cut);
    owner_.boxes.clear();
    CorrectionPoint* head = new CorrectionPoint{};
    FrequencyBounds bounds{1e9, 1e9};
    const bool read = ReadCsvFile(&owner_, file_, head, &bounds);
    // Only once "v2\n" is complete does the reader get past the version check.
    EXPECT_EQ(read, length >= 3);
    // The point lines left and which of them hold all their fields.
    std::size_t complete = 0;
    bool cutShort = false;
    if (cut.size() > kHeader.size()) {
      std::istringstream rest(cut.substr(kHeader.size()));
      for (std::string line; std::getline(rest, line);) {
        // A line with all 20 separators has begun all 21 fields, so it is read even when its last
        // value is cut short; with fewer separators it is refused.
        const bool allFields = std::count(line.begin(), line.end(), ';') == 20;
        complete += allFields ? 1 : 0;
        cutShort = cutShort || !allFields;
      }
    }
    const auto nodes = Nodes(head);
    ASSERT_EQ(nodes.size(), complete);
    // One box either way: the version box when the file was refused, else the refusal box for a
    // cut line.
    EXPECT_EQ(owner_.boxes.size(), !read || cutShort ? 1u : 0u)
        << "the version's or the cut line's";
    // The first point's line is compared whole only when it is entire: two nodes were read, or the
    // cut lies beyond the first line's text.
    if (nodes.size() == 2 ||
        (nodes.size() == 1 && cut.size() > kHeader.size() + firstLine.size())) {
      EXPECT_EQ(PointLineText(*nodes[0]), firstLine);
    }
    for (const CorrectionPoint* n : nodes) {
      // Slots 1 and 16 are missing in both points; a shifted field would put a value there.
      for (int k : {1, 16}) EXPECT_EQ(n->values[k], kMissingValue) << "nothing moved";
    }
    FreeList(head);
  }
}

// The grid of each simulated preset, as the analyzer learns it from its hardware.
struct PresetGrid {
  const char* name;
  const char* identification;
  const char* preselectorInfo;
  const char* hardwareInfo;
};
// Each entry is fed to a fresh AnalyzerControl through the test peer before ConfigureModel, giving
// the grids the round trip below must reproduce.
const PresetGrid kPresetGrids[] = {
    {"dxq-3n", "Kalvenhoff,DXQ-3N,100005/003,2.40", "1:", ""},
    {"dxq-18", "Kalvenhoff,DXQ-18,101877,2.40", "1:", ""},
    {"preselector, old frontend", "Kalvenhoff,DXQ-6,102310,2.40", "1:1166.6004.02 100520",
     "FRONTEND 100001 6284.7000|02|03|04|00"},
    {"preselector, new frontend", "Kalvenhoff,DXQ-6,102310,2.40", "1:1166.6004.02 100520",
     "FRONTEND 100001 6284.7000|02|03|05|00"},
    {"preselector-fm", "Kalvenhoff,DXQ-6,102455,2.40", "1:1166.6004.02 100520",
     "FRONTEND 100001 6284.7000|02|03|05|00,FMFE 100712 6284.7100|01|00|01|00,"
     "X744 100801 6284.7175|03|01|00|00"},
};

// What a slot holds once it has been through a file: the value, or the missing mark for what a
// line cannot carry.
double Carried(double value) {
  // The same rule PointLineText applies when it writes a slot.
  return std::isfinite(value) && std::fabs(value) <= kLargestFileValue ? value : kMissingValue;
}

// Every grid, with missing read-backs and answers that were no number, written, read and written
// again: the same bytes, every value in its slot, and the file tells its analyzer's grid.
TEST_F(ValueFileTest, EveryGridSurvivesItsOwnReaderByteForByte) {
  const double inf = std::numeric_limits<double>::infinity();
  // The mark, NaN, both infinities and 1e300 are written as the missing mark; -1e-9 and 0.0000004
  // are carried but round to zero at six decimals, within the 5e-7 allowed below.
  const double blemishes[] = {kMissingValue, std::nan(""), inf, -inf, 1e300, -1e-9, 0.0000004};
  for (const PresetGrid& grid : kPresetGrids) {
    SCOPED_TRACE(grid.name);
    owner_.boxes.clear();
    instruments::AnalyzerControl source;
    instruments::AnalyzerControlTestPeer::SetPreselectorInfo(source, grid.preselectorInfo);
    instruments::AnalyzerControlTestPeer::SetHardwareInfo(source, grid.hardwareInfo);
    source.ConfigureModel(grid.identification);

    // Each range's first, middle and last frequency, with the range's settings.
    CorrectionPoint* written = new CorrectionPoint{};
    CorrectionPoint* last = written;
    int blemish = 0;
    for (std::uint32_t path = 0; path < source.GetPathCount(); ++path) {
      for (std::uint32_t range = 0; range < source.GetRangeCount(path); ++range) {
        const instruments::FrequencyRange span = source.GetRange(range, path);
        const std::size_t used = source.GetSettings(range, path)->size();
        for (double f : {span.start, (span.start + span.stop) / 2, span.stop}) {
          CorrectionPoint point = EmptyCorrectionPoint();
          point.frequency = f;
          point.path = path;
          point.range = range;
          // A range with more settings than slots fills only the 18 slots.
          for (std::size_t k = 0; k < used && k < 18; ++k) {
            point.values[k] = 1.0 + 0.37 * k + std::sin(f / 1.3e9 + k) + 0.1 * path;
            point.inTolerance[k] = 1;
          }
          // One blemish per point, cycling through all seven: the first point's slot 1 gets the
          // mark, the second's slot 4 gets NaN, each modulo the range's settings.
          const std::size_t at = (3 * blemish + 1) % used;
          point.values[at] = blemishes[blemish++ % std::size(blemishes)];
          last = AppendCorrectionPoint(last, point);
        }
      }
    }
    // An explicit header, so the file does not depend on the fixture's state and the header read
    // back can be compared field by field.
    ValueFileHeader header;
    header.analyzerIdentification = grid.identification;
    header.analyzerOptions = "B4,B9";
    header.generatorIdentification = "Kalvenhoff,GVX61KA,100012,1.2";
    header.startFrequency = 1e7;
    header.stopFrequency = 6e9;
    header.tgAttenuation = 10.0;
    ASSERT_TRUE(WriteCsvFile(&owner_, file_, written, &header));
    const std::string first = FileText();

    CorrectionPoint* read = new CorrectionPoint{};
    // A lower bound above and an upper bound below any frequency, so the points alone set both.
    FrequencyBounds bounds{1e12, 0};
    ValueFileOrigin origin;
    ASSERT_TRUE(ReadCsvFile(&owner_, file_, read, &bounds, &origin));
    EXPECT_TRUE(owner_.boxes.empty());
    const auto before = Nodes(written);
    const auto after = Nodes(read);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(after[i]->frequency, before[i]->frequency);
      EXPECT_EQ(after[i]->path, before[i]->path);
      EXPECT_EQ(after[i]->range, before[i]->range);
      for (std::size_t k = 0; k < 18; ++k) {
        const double expected = Carried(before[i]->values[k]);
        if (expected == kMissingValue) {
          EXPECT_EQ(after[i]->values[k], kMissingValue) << k;
        } else {
          EXPECT_NEAR(after[i]->values[k], expected, 5e-7) << k;
        }
        EXPECT_EQ(after[i]->inTolerance[k], expected == kMissingValue ? 0u : 1u) << k;
      }
    }
    EXPECT_EQ(origin.header.analyzerIdentification, header.analyzerIdentification);
    EXPECT_EQ(origin.header.analyzerOptions, header.analyzerOptions);
    EXPECT_EQ(origin.header.generatorIdentification, header.generatorIdentification);
    EXPECT_EQ(origin.header.startFrequency, header.startFrequency);
    EXPECT_EQ(origin.header.stopFrequency, header.stopFrequency);
    EXPECT_EQ(origin.header.tgAttenuation, header.tgAttenuation);

    // The grid the file tells is the grid it was written with.
    const instruments::AnalyzerControl& told = origin.analyzer;
    ASSERT_EQ(told.GetPathCount(), source.GetPathCount());
    for (std::uint32_t path = 0; path < source.GetPathCount(); ++path) {
      ASSERT_EQ(told.GetRangeCount(path), source.GetRangeCount(path)) << path;
      for (std::uint32_t range = 0; range < source.GetRangeCount(path); ++range) {
        EXPECT_EQ(*told.GetSettings(range, path), *source.GetSettings(range, path))
            << path << " " << range;
      }
    }

    // The list and header read back, written again, give the same bytes as the first write.
    ASSERT_TRUE(WriteCsvFile(&owner_, file_, read, &origin.header));
    EXPECT_EQ(FileText(), first);
    FreeList(written);
    FreeList(read);
  }
}

// Whether the analyzer had the preselector paths is told by the points: a point on another path,
// or a value in a slot beyond the most settings a range has without them (17).
TEST_F(ValueFileTest, ThePointsTellWhetherTheAnalyzerHadThePreselectorPaths) {
  struct Point {
    std::uint32_t path;
    std::size_t used;     // slots 0..used-1 hold values
    std::size_t missing;  // and this slot not (18: none)
  };
  const struct {
    const char* name;
    const char* identification;
    std::vector<Point> points;
    bool preselector;
  } cases[] = {
      {"no points", "Kalvenhoff,DXQ-6,1,2.40", {}, false},
      {"11 settings on path 0", "Kalvenhoff,DXQ-6,1,2.40", {{0, 11, 18}}, false},
      {"17 settings on path 0", "Kalvenhoff,DXQ-6,1,2.40", {{0, 17, 18}, {0, 17, 3}}, false},
      {"18 settings on path 0", "Kalvenhoff,DXQ-6,1,2.40", {{0, 17, 18}, {0, 18, 2}}, true},
      {"the 18th missing, a filter path point",
       "Kalvenhoff,DXQ-6,1,2.40",
       {{0, 18, 17}, {3, 15, 18}},
       true},
      {"a bypass 75 point only", "Kalvenhoff,DXQ-6,1,2.40", {{2, 18, 17}}, true},
      {"a model without preselector paths", "Kalvenhoff,DXQ-3N,1,2.40", {{1, 18, 18}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "v2\n" + std::string(c.identification) + ";B4\ngen\n0.00;0.00;0.00\n";
    for (const Point& p : c.points) {
      CorrectionPoint point = EmptyCorrectionPoint();
      point.frequency = 1e9;
      point.path = p.path;
      for (std::size_t k = 0; k < p.used; ++k) point.values[k] = 1.0;
      // The slot left missing shows that a gap below the limit never decides: the 17-setting case
      // stays false with slot 3 missing.
      if (p.missing < 18) point.values[p.missing] = kMissingValue;
      text += PointLineText(point) + "\n";
    }
    WriteFile(text);
    CorrectionPoint* head = new CorrectionPoint{};
    FrequencyBounds bounds;
    ValueFileOrigin origin;
    ASSERT_TRUE(ReadCsvFile(&owner_, file_, head, &bounds, &origin));
    EXPECT_EQ(origin.analyzer.HasPreselector(), c.preselector);
    // A preselector analyzer has four paths, any other one path; a model without the paths stays
    // at one even with a path-1 point.
    EXPECT_EQ(origin.analyzer.GetPathCount(), c.preselector ? 4u : 1u);
    EXPECT_EQ(analyzer_.GetPathCount(), 1u) << "the connected analyzer is left alone";
    FreeList(head);
  }
}

// A file system that is full: the write fails, the file written before stays as it was, no
// temporary file is left, and the operator is told at once which file and why.
TEST_F(ValueFileTest, AFailedWriteLeavesTheOldFileAndSaysWhy) {
  const testing_support::SmallFileSystem disk(folder_ / "disk");
  // Skipped where the small file system cannot be mounted, with its reason.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
  const std::string name = (disk.Folder() / "wqt_100005_003.csv").string();
  const auto list = [](int count) {
    CorrectionPoint* head = new CorrectionPoint{};
    CorrectionPoint* last = head;
    for (int i = 0; i < count; ++i) {
      CorrectionPoint point = EmptyCorrectionPoint();
      point.frequency = 1e7 * (i + 1);
      std::fill(std::begin(point.values), std::end(point.values), 1.25 + i);
      last = AppendCorrectionPoint(last, point);
    }
    return head;
  };
  CorrectionPoint* small = list(2);
  // 100 points of 18 values each, far more than a full disk can hold.
  CorrectionPoint* large = list(100);  // far more than a freed block holds
  ASSERT_TRUE(WriteCsvFile(&owner_, name, small));
  const std::string old = TextOf(name);
  // Filled after the first write, so the old file exists and any further write fails for lack of
  // space.
  ASSERT_TRUE(disk.Fill());

  const std::string reason = "Couldn't write file " + name + ": No space left on device!";
  for (output::StatusSink* owner :
       {static_cast<output::StatusSink*>(&owner_), static_cast<output::StatusSink*>(nullptr)}) {
    SCOPED_TRACE(owner != nullptr ? "with a window" : "console");
    env_.pieces.clear();
    owner_.boxes.clear();
    // Must still be there afterwards: a failed write never prompts, even without an owner.
    env_.input = "unread";
    EXPECT_FALSE(WriteCsvFile(owner, name, large));
    EXPECT_EQ(TextOf(name), old);
    // The temporary file is removed after the failure, and the old file keeps its bytes.
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
    // The console line with the system's reason appears in both modes; the error box only with an
    // owner.
    EXPECT_EQ(env_.pieces,
              (std::vector<testing_support::RecordingEnv::Piece>{{12, reason + "\n"}}));
    if (owner != nullptr) {
      EXPECT_EQ(owner_.boxes,
                (std::vector<RecordingOwner::Box>{{reason, "Error", MessageBoxIcon::Error}}));
    }
    EXPECT_EQ(env_.input, "unread") << "no prompt in console mode: the run goes on";
  }
  FreeList(small);
  FreeList(large);
}

}  // namespace
}  // namespace acquisition
