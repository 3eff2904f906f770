// What only the embedded back end has: its file's place, its journal mode, a file it cannot use,
// and a writer that holds the lock.
#include <stdlib.h>

#include <chrono>

#include "results/result_store.h"
#include "results/sqlite_database.h"
#include "results/store_test_support.h"

namespace results {
namespace {

using testing::SampleStart;

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SqliteLocation, FollowsTheVariablesAndCreatesItsFolders) {
  testing_support::WorkFolder folder;
  const std::string data = (folder / "data").string();
  const std::string home = (folder / "home").string();
  const struct {
    const char* results;
    const char* xdg;
    std::string expected;
  } cases[] = {
      {nullptr, data.c_str(), data + "/Kalvenhoff/DXQ/results.sqlite"},
      {"", data.c_str(), data + "/Kalvenhoff/DXQ/results.sqlite"},
      {nullptr, nullptr, home + "/.local/share/Kalvenhoff/DXQ/results.sqlite"},
      {nullptr, "relative/data", home + "/.local/share/Kalvenhoff/DXQ/results.sqlite"},
      {"/elsewhere/runs.sqlite", data.c_str(), "/elsewhere/runs.sqlite"},
      {"postgresql://bench@db/dxq", nullptr, "postgresql://bench@db/dxq"},
  };
  ScopedVariable homeVariable("HOME", home.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedVariable results("DXQ_RESULTS", c.results);
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(LocationFromEnvironment(), c.expected);
  }

  ScopedVariable results("DXQ_RESULTS", nullptr);
  ScopedVariable xdg("XDG_DATA_HOME", data.c_str());
  Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(LocationFromEnvironment());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/Kalvenhoff/DXQ/results.sqlite"));
  // WAL: a reader never waits for the run that writes.
  Result<std::unique_ptr<Database>> raw =
      OpenSqliteDatabase(data + "/Kalvenhoff/DXQ/results.sqlite", std::chrono::seconds(1));
  ASSERT_TRUE(raw) << raw.error();
  Result<SqlRows> mode = (*raw)->Execute("PRAGMA journal_mode");
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(TextOf(mode->at(0).at(0)), "wal");
}

TEST(SqliteLocation, AFileThatCannotBeAStoreIsAnErrorText) {
  testing_support::WorkFolder folder;
  testing::WriteBytes(folder / "plain", "text");
  testing::WriteBytes(folder / "garbage.sqlite", std::string(4096, 'x'));
  std::filesystem::create_directories(folder / "folder.sqlite");
  const struct {
    std::string location;
    const char* says;
  } cases[] = {
      {(folder / "plain/results.sqlite").string(), "Couldn't create the folder"},
      {(folder / "garbage.sqlite").string(), "not a database"},
      {(folder / "folder.sqlite").string(), "folder.sqlite"},
      {"", "No results store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(c.location);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
  }
}

// Another process in the middle of its write: the store waits the busy time-out, then says so,
// instead of hanging a run.
TEST(SqliteLocation, AWriterHoldingTheLockDelaysByTheBusyTimeoutOnly) {
  testing_support::WorkFolder folder;
  const std::string file = (folder / "results.sqlite").string();
  StoreTimeouts timeouts;
  timeouts.busy = std::chrono::milliseconds(300);
  Result<std::unique_ptr<ResultStore>> store = OpenResultStore(file, timeouts);
  ASSERT_TRUE(store) << store.error();
  Result<std::unique_ptr<Database>> other = OpenSqliteDatabase(file, std::chrono::seconds(1));
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->BeginWrite());

  const auto start = std::chrono::steady_clock::now();
  Result<RunId> id = (*store)->OpenRun(SampleStart("100001", 1765000000));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().find("locked"), std::string::npos) << id.error();
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));

  ASSERT_TRUE((*other)->Execute("COMMIT"));
  id = (*store)->OpenRun(SampleStart("100001", 1765000000));
  EXPECT_TRUE(id) << id.error();
}

}  // namespace
}  // namespace results
