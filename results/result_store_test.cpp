// The store's promises, the same on both back ends: every test runs on SQLite and on PostgreSQL.
#include "results/result_store.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "acquisition/correction_data.h"
#include "acquisition/value_file.h"
#include "platform/host.h"
#include "results/postgres_database.h"
#include "results/schema.h"
#include "results/sqlite_database.h"
#include "results/store_test_support.h"
#include "results/value_file_record.h"

namespace results {
namespace {

using testing::Backend;
using testing::ReadBytes;
using testing::SampleEnd;
using testing::SamplePoint;
using testing::SampleStart;

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    location_ = testing::NewStoreLocation(GetParam(), folder_);
    ASSERT_FALSE(location_.empty());
    store_ = Open();
    ASSERT_NE(store_, nullptr);
  }

  std::unique_ptr<ResultStore> Open() {
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(location_);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  // The database under the store, for what no store call does (faults, old schemas).
  std::unique_ptr<Database> Raw() {
    Result<std::unique_ptr<Database>> database =
        GetParam() == Backend::Sqlite ? OpenSqliteDatabase(location_, std::chrono::seconds(5))
                                      : OpenPostgresDatabase(location_, StoreTimeouts{});
    EXPECT_TRUE(database) << database.error();
    return database ? std::move(*database) : nullptr;
  }

  RunRecord Get(RunId id) {
    Result<RunRecord> run = store_->GetRun(id);
    EXPECT_TRUE(run) << run.error();
    return run ? *run : RunRecord{};
  }

  RunId Record(const RunStart& start, const RunEnd& end) {
    Result<RunId> id = store_->RecordRun(start, end);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }

  testing_support::WorkFolder folder_;
  std::string location_;
  std::unique_ptr<ResultStore> store_;
};

// A run with every field set and points that hold what a real run holds: missing marks between
// values, every verdict combination, values that only survive in full precision.
TEST_P(StoreTest, ARunIsReadBackExactly) {
  RunStart start = SampleStart("100001", 1765000000);
  start.options = {{"maxabs", "5.5"}, {"note", "two\nlines \\ and = sign"}, {"empty", ""}};
  Result<RunId> id = store_->OpenRun(start);
  ASSERT_TRUE(id) << id.error();

  RunEnd end;
  end.stopTime = 1765000123;
  end.outcome = Outcome::Complete;
  end.tcxoDacValue = -17;
  end.ifResponsePassed = false;
  end.calibrationTables = "CAL_TABLE 0\n1;2;3\n";
  end.tgPathAttenuation = 10.25;
  end.valueFileHeader = "v2\nKalvenhoff,DXQ-6,100001,2.40;B4\nGEN\n1.00;2.00;0.00\n";
  PointResult mixed{2, 3, 1234567.5, {}};
  for (int flags = 0; flags < 8; ++flags) {
    mixed.settings.push_back(
        {0.1 + 0.2 * flags, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0});
  }
  mixed.settings.push_back({std::nullopt, true, true, false});  // the missing mark in between
  mixed.settings.push_back({-1e-300, true, true, true});
  mixed.settings.push_back({std::numeric_limits<double>::max(), true, true, true});
  mixed.settings.push_back({std::nextafter(1.0, 2.0), false, false, false});
  end.points = {SamplePoint(0, 0, 10e6, 3.0, 18), mixed, PointResult{1, 0, 20e6, {}}};
  Result<Done> finished = store_->FinishRun(*id, end);
  ASSERT_TRUE(finished) << finished.error();

  const RunRecord expected{*id, start, end};
  EXPECT_EQ(Get(*id), expected);
  // And from a store opened afresh, as another process sees it.
  std::unique_ptr<ResultStore> again = Open();
  ASSERT_NE(again, nullptr);
  Result<RunRecord> reread = again->GetRun(*id);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, expected);
}

TEST_P(StoreTest, ARunWithoutBenchNamesGetsThisMachinesHostAndUser) {
  RunStart start = SampleStart("100001", 1765000000);
  start.hostName.clear();
  start.userName.clear();
  const RunId id = Record(start, SampleEnd(1765000100));
  const RunRecord run = Get(id);
  EXPECT_EQ(run.start.hostName, platform::HostName());
  EXPECT_EQ(run.start.userName, platform::UserName());
  Result<std::vector<RunSummary>> listed = store_->ListRuns();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().hostName, platform::HostName());
}

// However a run ends, the history tells it; one that never ended stays visible as incomplete.
TEST_P(StoreTest, AbortedFailedAndUnfinishedRunsAreListedAsSuch) {
  RunEnd aborted = SampleEnd(1765000200, 4);
  aborted.outcome = Outcome::Aborted;
  RunEnd failed = SampleEnd(1765000300, 6);
  failed.outcome = Outcome::Failed;
  failed.failureReason = "Level error of cal signal too large";
  failed.failureFrequency = 1.5e9;
  const RunId abortedId = Record(SampleStart("100001", 1765000100), aborted);
  const RunId failedId = Record(SampleStart("100001", 1765000250), failed);
  Result<RunId> unfinished = store_->OpenRun(SampleStart("100001", 1765000400));
  ASSERT_TRUE(unfinished) << unfinished.error();

  store_ = Open();  // the process that opened the run has gone
  ASSERT_NE(store_, nullptr);
  Result<std::vector<RunSummary>> runs = store_->ListRuns("100001");
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].id, *unfinished);
  EXPECT_EQ((*runs)[0].outcome, Outcome::Incomplete);
  EXPECT_EQ((*runs)[1].outcome, Outcome::Failed);
  EXPECT_EQ((*runs)[2].outcome, Outcome::Aborted);

  EXPECT_EQ(Get(failedId).end, failed);
  EXPECT_EQ(Get(abortedId).end, aborted);
  const RunRecord open = Get(*unfinished);
  EXPECT_EQ(open.end, RunEnd{});
  EXPECT_EQ(open.start, SampleStart("100001", 1765000400));
}

// A run ends once: a second end would add its points again.
TEST_P(StoreTest, AnEndedRunTakesNoSecondEndAndAnUnknownRunNone) {
  const RunId id = Record(SampleStart("100001", 1765000000), SampleEnd(1765000100, 5));
  Result<Done> again = store_->FinishRun(id, SampleEnd(1765000200, 7));
  EXPECT_FALSE(again);
  EXPECT_NE(again.error().find("already ended"), std::string::npos) << again.error();
  EXPECT_EQ(Get(id).end, SampleEnd(1765000100, 5));

  EXPECT_FALSE(store_->FinishRun(id + 1000, SampleEnd(1765000200)));
  Result<RunRecord> missing = store_->GetRun(id + 1000);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no run"), std::string::npos) << missing.error();
}

// The end is one transaction: a point that the database refuses half-way through leaves the run
// incomplete without a single point, and the same end goes in whole once it can.
TEST_P(StoreTest, AnEndThatFailsHalfWayLeavesTheRunAsItWas) {
  std::unique_ptr<Database> raw = Raw();
  ASSERT_NE(raw, nullptr);
  const std::vector<std::string> refuse =
      GetParam() == Backend::Sqlite
          ? std::vector<std::string>{"CREATE TRIGGER refuse BEFORE INSERT ON points "
                                     "WHEN NEW.seq = 300 BEGIN SELECT RAISE(ABORT, 'refused'); "
                                     "END"}
          : std::vector<std::string>{
                "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.seq = 300 THEN "
                "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
                "CREATE TRIGGER refuse BEFORE INSERT ON points FOR EACH ROW "
                "EXECUTE FUNCTION refuse()"};
  for (const std::string& statement : refuse) ASSERT_TRUE(raw->Execute(statement)) << statement;

  Result<RunId> id = store_->OpenRun(SampleStart("100001", 1765000000));
  ASSERT_TRUE(id) << id.error();
  const RunEnd end = SampleEnd(1765000100, 256);  // 512 points
  Result<Done> finished = store_->FinishRun(*id, end);
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().find("refused"), std::string::npos) << finished.error();
  EXPECT_EQ(Get(*id).end, RunEnd{});

  ASSERT_TRUE(raw->Execute("DROP TRIGGER refuse" +
                           std::string(GetParam() == Backend::Postgres ? " ON points" : "")));
  finished = store_->FinishRun(*id, end);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(Get(*id).end, end);
}

TEST_P(StoreTest, ListsNewestFirstAndByAnalyzer) {
  const RunId older = Record(SampleStart("100001", 1765000100), SampleEnd(1765000150, 2));
  const RunId other = Record(SampleStart("200002", 1765000300), SampleEnd(1765000350, 2));
  const RunId newest = Record(SampleStart("100001", 1765000500), SampleEnd(1765000550, 2));
  // Recorded last but started first (an import of an old file).
  const RunId earliest = Record(SampleStart("100001", 1765000000), SampleEnd(1765000050, 2));
  // Started in the same second as `newest`: the later id is the newer run.
  const RunId sameSecond = Record(SampleStart("100001", 1765000500), SampleEnd(1765000560, 2));

  Result<std::vector<RunSummary>> all = store_->ListRuns();
  ASSERT_TRUE(all) << all.error();
  std::vector<RunId> ids;
  for (const RunSummary& run : *all) ids.push_back(run.id);
  EXPECT_EQ(ids, (std::vector<RunId>{sameSecond, newest, other, older, earliest}));

  Result<std::vector<RunSummary>> one = store_->ListRuns("100001");
  ASSERT_TRUE(one) << one.error();
  ids.clear();
  for (const RunSummary& run : *one) ids.push_back(run.id);
  EXPECT_EQ(ids, (std::vector<RunId>{sameSecond, newest, older, earliest}));
  const RunSummary& first = one->front();
  EXPECT_EQ(first.startTime, 1765000500);
  EXPECT_EQ(first.serialNumber, "100001");
  EXPECT_EQ(first.model, "DXQ-6");
  EXPECT_EQ(first.outcome, Outcome::Complete);
  EXPECT_EQ(first.hostName, "bench-7");

  Result<std::vector<RunSummary>> none = store_->ListRuns("999999");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

// The value files that runs of the simulated bench wrote, one with the preselector paths: in as
// imports, out byte for byte, rebuilt from the stored points rather than kept as text.
TEST_P(StoreTest, ExportGivesBackTheValueFilesOfRealRunsByteForByte) {
  for (const char* name : {"preselector_run.csv", "dxq3n_run.csv"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(TESTDATA_DIR) + "/" + name;
    Result<RunRecord> read = ReadValueFileRun(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->end.valueFileText.empty()) << "our writer's file is rebuilt from points";
    const RunId id = Record(read->start, read->end);
    EXPECT_EQ(ValueFileText(Get(id)), ReadBytes(file));
  }
}

// The way a run will record itself: its list and header into the store, and the file that
// WriteCsvFile makes of the same list is what export gives back, with values that the file writes
// as the missing mark (not a number, beyond its largest value).
TEST_P(StoreTest, ARunRecordedFromItsListExportsAsItsValueFile) {
  output::CorrectionPoint head;
  std::vector<output::CorrectionPoint> points(4, acquisition::EmptyCorrectionPoint());
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i].frequency = 10e6 * static_cast<double>(i + 1);
    points[i].path = static_cast<std::uint32_t>(i % 2);
    points[i].range = static_cast<std::uint32_t>(i / 2);
    for (int slot = 0; slot < 11; ++slot) {
      points[i].values[slot] = -2.5 + 0.123456789 * slot * static_cast<double>(i);
      points[i].inTolerance[slot] = slot % 3 != 0;
    }
  }
  points[1].values[4] = std::nan("");
  points[2].values[7] = 2e9;
  points[3].values[2] = acquisition::kMissingValue;
  output::CorrectionPoint* node = &head;
  for (const output::CorrectionPoint& point : points) {
    node = acquisition::AppendCorrectionPoint(node, point);
  }
  acquisition::ValueFileHeader header;
  header.analyzerIdentification = "Kalvenhoff,DXQ-3N,101234/003,2.40";
  header.analyzerOptions = "B9";
  header.generatorIdentification = "Kalvenhoff,GVX31KA,200117,3.10";
  header.startFrequency = 10e6;
  header.stopFrequency = 1.5e9;
  header.tgAttenuation = 20;
  const std::string file = (folder_ / "written.csv").string();
  ASSERT_TRUE(acquisition::WriteCsvFile(nullptr, file, &head, &header));

  Result<RunId> id = store_->OpenRun(SampleStart("101234_003", 1765000000));
  ASSERT_TRUE(id) << id.error();
  RunEnd end = SampleEnd(1765000100);
  end.valueFileHeader = acquisition::ValueFileHeaderText(header);
  end.points = PointsOfList(&head);
  output::CorrectionPoint* tail = head.next;
  while (tail != nullptr) {
    output::CorrectionPoint* next = tail->next;
    delete tail;
    tail = next;
  }
  ASSERT_TRUE(store_->FinishRun(*id, end));
  EXPECT_EQ(ValueFileText(Get(*id)), ReadBytes(file));
}

// Files that our writer would not give back as they are (fewer decimals, a line feed at the end,
// an empty line, a carriage return) or would (no points at all) come back byte for byte.
TEST_P(StoreTest, ExportGivesBackForeignValueFilesAsTheyWere) {
  const std::string header =
      "v2\nKalvenhoff,DXQ-6,102310,2.40;B4\nKalvenhoff,GVX61KA,200117,3.10\n"
      "10000000.00;3000000000.00;0.00\n";
  std::string slots;
  for (int slot = 0; slot < 18; ++slot) slots += ";1,5";
  const std::string cases[] = {
      header + "10000000;0;0" + slots,
      header + "10000000;0;0" + slots + "\n",
      header + "\n10000000;0;0" + slots,
      header,
      header + "10000000;0;0" + slots + "\r\n20000000;0;0" + slots,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::filesystem::path file = folder_ / "foreign.csv";
    testing::WriteBytes(file, text);
    Result<RunRecord> read = ReadValueFileRun(file.string());
    ASSERT_TRUE(read) << read.error();
    const RunId id = Record(read->start, read->end);
    EXPECT_EQ(ValueFileText(Get(id)), text);
  }
}

TEST_P(StoreTest, AnImportTakesTheAnalyzerFromTheFilesHeader) {
  const std::string file = std::string(TESTDATA_DIR) + "/dxq3n_run.csv";
  Result<RunRecord> read = ReadValueFileRun(file);
  ASSERT_TRUE(read) << read.error();
  const RunRecord run = Get(Record(read->start, read->end));
  EXPECT_EQ(run.start.serialNumber, "101234_003");
  EXPECT_EQ(run.start.model, "DXQ-3N");
  EXPECT_EQ(run.start.firmwareVersion, "2.40");
  EXPECT_EQ(run.start.analyzerIdentification, "Kalvenhoff,DXQ-3N,101234/003,2.40");
  EXPECT_EQ(run.start.analyzerOptions, "B9");
  EXPECT_EQ(run.start.generatorIdentification, "Kalvenhoff,GVX31KA,200117,3.10");
  EXPECT_EQ(run.end.outcome, Outcome::Imported);
  // Line 4 is what the run was given; what it measured of the TG path is in no value file.
  const std::vector<std::pair<std::string, std::string>> given(run.start.options.begin() + 1,
                                                               run.start.options.end());
  EXPECT_EQ(given, (std::vector<std::pair<std::string, std::string>>{{"startFrequency", "1e+07"},
                                                                     {"stopFrequency", "1.5e+09"},
                                                                     {"tgAttenuation", "0"}}));
  EXPECT_FALSE(run.end.tgPathAttenuation.has_value());
  ASSERT_EQ(run.end.points.size(), 31u);
  const PointResult& first = run.end.points.front();
  EXPECT_EQ(first.frequency, 10e6);
  ASSERT_EQ(first.settings.size(), 17u);  // the 18th slot holds the missing mark
  EXPECT_EQ(first.settings[0].value, 1.46);
  EXPECT_EQ(first.settings[16].value, 2.863);
}

TEST_P(StoreTest, WhatIsNoValueFileIsNotImported) {
  const std::filesystem::path file = folder_ / "other.csv";
  for (const std::string& text :
       {std::string(), std::string("v1\nold\n"), std::string("Frequency;Value\n1;2\n")}) {
    testing::WriteBytes(file, text);
    Result<RunRecord> read = ReadValueFileRun(file.string());
    EXPECT_FALSE(read) << "read: " << text;
    EXPECT_NE(read.error().find("no value file"), std::string::npos) << read.error();
  }
  Result<RunRecord> missing = ReadValueFileRun((folder_ / "missing.csv").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Couldn't open"), std::string::npos) << missing.error();
}

#if defined(_WIN32)
// The Windows build has no PostgreSQL back end: a PostgreSQL location is refused with the reason,
// without the password it may hold, and is never taken for the name of an SQLite file.
TEST(StoreLocation, APostgresLocationIsRefusedInABuildWithoutPostgres) {
  testing_support::WorkFolder folder(testing_support::WorkFolder::Enter::kYes);
  for (const char* location :
       {"postgresql://bench@db/dxq", "postgres://db/dxq", "postgresql://bench:secret@db/dxq"}) {
    SCOPED_TRACE(location);
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(location);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("no PostgreSQL back end"), std::string::npos) << opened.error();
    EXPECT_EQ(opened.error().find("secret"), std::string::npos) << opened.error();
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}
#endif

// One bench's share of TwoProcessesWriteAtOnce: a connection of its own and kRunsEach runs of its
// analyzer; 0 when every run went in, else what failed first.
constexpr int kRunsEach = 12;
int WriteRuns(const std::string& location, int writer) {
  Result<std::unique_ptr<ResultStore>> store = OpenResultStore(location);
  if (!store) return 1;
  const std::string serial = writer == 0 ? "100001" : "200002";
  for (int run = 0; run < kRunsEach; ++run) {
    Result<RunId> id = (*store)->OpenRun(SampleStart(serial, 1765000000 + run));
    if (!id || !(*store)->FinishRun(*id, SampleEnd(1765000000 + run, 60, writer))) return 2;
  }
  return 0;
}

// Two benches finish runs at the same moment: every run arrives whole, none is mixed with the
// other's points.
TEST_P(StoreTest, TwoProcessesWriteAtOnce) {
#if defined(_WIN32)
  // No fork here: the writers are two threads, each with its own connection, which the database
  // keeps apart by the same file locks as two processes.
  int outcomes[2] = {-1, -1};
  {
    std::jthread first([&] { outcomes[0] = WriteRuns(location_, 0); });
    std::jthread second([&] { outcomes[1] = WriteRuns(location_, 1); });
  }
  EXPECT_EQ(outcomes[0], 0);
  EXPECT_EQ(outcomes[1], 0);
#else
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t writers[2];
  for (int writer = 0; writer < 2; ++writer) {
    writers[writer] = fork();
    ASSERT_GE(writers[writer], 0);
    if (writers[writer] == 0) {
      // A process of its own, with its own connection; it waits until both can go.
      close(start[1]);
      char go = 0;
      if (read(start[0], &go, 1) < 0) _exit(3);
      // _exit, not exit(): the parent's objects are not this process's to tear down.
      _exit(WriteRuns(location_, writer));
    }
  }
  close(start[0]);
  close(start[1]);  // both go
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
#endif

  Result<std::vector<RunSummary>> runs = store_->ListRuns();
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 2u * kRunsEach);
  std::set<RunId> ids;
  for (const RunSummary& summary : *runs) {
    ids.insert(summary.id);
    const RunRecord run = Get(summary.id);
    const int writer = run.start.serialNumber == "100001" ? 0 : 1;
    EXPECT_EQ(run.end, SampleEnd(run.start.startTime, 60, writer)) << "run " << summary.id;
  }
  EXPECT_EQ(ids.size(), 2u * kRunsEach);
}

// A store made by the first version of the schema: its runs survive the upgrade on open, and what
// the new version added works on them.
TEST_P(StoreTest, AStoreOfTheFirstSchemaVersionIsUpgradedOnOpenAndKeepsItsRuns) {
  store_.reset();
  // A database of its own: SetUp's has the current schema already.
  location_ = GetParam() == Backend::Sqlite ? (folder_ / "version1.sqlite").string()
                                            : testing::NewStoreLocation(GetParam(), folder_);
  {
    std::unique_ptr<Database> raw = Raw();
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(raw->Execute("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
    ASSERT_TRUE(raw->Execute("INSERT INTO schema_version (version) VALUES (1)"));
    const std::vector<Migration> steps = SchemaMigrations(raw->Dialect());
    for (const std::string& statement : steps.front().statements) {
      ASSERT_TRUE(raw->Execute(statement)) << statement;
    }
    // A run as the first version wrote it: its columns only.
    ASSERT_TRUE(raw->Execute(
        "INSERT INTO runs (analyzer_identification, serial_number, model, firmware_version, "
        "frontend_serial, analyzer_options, generator_identification, host_name, user_name, "
        "start_time, run_options, outcome, stop_time, value_file_header) VALUES ('K,DXQ-6,5,2.40', "
        "'5', 'DXQ-6', '2.40', '', '', 'GEN', 'bench-1', 'op', 1700000000, '', 'complete', "
        "1700000100, 'v2\nK,DXQ-6,5,2.40;\nGEN\n1.00;2.00;0.00\n')"));
    ASSERT_TRUE(raw->Execute(
        "INSERT INTO points (run_id, seq, path, range_index, frequency, slot_values, verdicts) "
        "VALUES (1, 0, 0, 0, 10000000, '1.5;;-0.25', '707')"));
  }
  store_ = Open();
  ASSERT_NE(store_, nullptr);

  std::unique_ptr<Database> raw = Raw();
  Result<SqlRows> version = raw->Execute("SELECT version FROM schema_version");
  ASSERT_TRUE(version) << version.error();
  ASSERT_EQ(version->size(), 1u);
  EXPECT_EQ(IntegerOf(version->front().front()), CurrentSchemaVersion());

  const RunRecord old = Get(1);
  EXPECT_EQ(old.start.serialNumber, "5");
  EXPECT_EQ(old.end.outcome, Outcome::Complete);
  ASSERT_EQ(old.end.points.size(), 1u);
  EXPECT_EQ(old.end.points[0].settings,
            (std::vector<SettingResult>{{1.5, true, true, true},
                                        {std::nullopt, false, false, false},
                                        {-0.25, true, true, true}}));
  EXPECT_EQ(
      ValueFileText(old),
      "v2\nK,DXQ-6,5,2.40;\nGEN\n1.00;2.00;0.00\n10000000;0;0;1,500000;-99999,000000;"
      "-0,250000" +
          [] {
            std::string rest;
            for (int slot = 3; slot < 18; ++slot) rest += ";-99999,000000";
            return rest;
          }());
  Result<std::vector<RunId>> latest = store_->LatestRuns("5", {Outcome::Complete}, 2);
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(*latest, std::vector<RunId>{1});
  // Version 2's column: a foreign file keeps its text.
  const std::filesystem::path file = folder_ / "foreign.csv";
  testing::WriteBytes(file, "v2\nK,DXQ-6,5,2.40;\nGEN\n1;2;3\n\n");
  Result<RunRecord> read = ReadValueFileRun(file.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(ValueFileText(Get(Record(read->start, read->end))), ReadBytes(file));
}

TEST_P(StoreTest, AStoreOfANewerSchemaIsRefused) {
  std::unique_ptr<Database> raw = Raw();
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(raw->Execute("UPDATE schema_version SET version = 99"));
  Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(location_);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("newer"), std::string::npos) << opened.error();
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Backends(), testing::BackendName);

}  // namespace
}  // namespace results
