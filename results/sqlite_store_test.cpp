// What only the embedded back end has: its file's place, its journal mode, a file it cannot use,
// and a writer that holds the lock.
#if defined(_WIN32)
#include <windows.h>
// clang-format off: shlobj.h needs windows.h before it.
#include <shlobj.h>
// clang-format on
#endif

#include <chrono>
#include <cstdlib>

#include "results/result_store.h"
#include "results/sqlite_database.h"
#include "results/store_test_support.h"
#include "tests/support/environment.h"

namespace results {
namespace {

using testing::SampleStart;

// Sets an environment variable for one scope (none: removes it) and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      testing_support::SetEnvironment(name_, value);
    } else {
      testing_support::UnsetEnvironment(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

TEST(SqliteLocation, FollowsTheVariablesAndCreatesItsFolders) {
  testing_support::WorkFolder folder;
  const std::string data = (folder / "data").string();
  const std::string home = (folder / "home").string();
  const std::string store = "/Kalvenhoff/DXQ/results.sqlite";
#if defined(_WIN32)
  // The user's local application data folder: %LOCALAPPDATA%, else the system's own.
  const char* const dataVariable = "LOCALAPPDATA";
  const std::string elsewhere = "D:\\elsewhere\\runs.sqlite";
  char systemFolder[MAX_PATH] = {};
  ASSERT_EQ(
      SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, systemFolder),
      S_OK);
  const std::string fallback = systemFolder + store;
#else
  const char* const dataVariable = "XDG_DATA_HOME";
  const std::string elsewhere = "/elsewhere/runs.sqlite";
  const std::string fallback = home + "/.local/share" + store;
#endif
  const struct {
    const char* results;
    const char* data;
    std::string expected;
  } cases[] = {
      {nullptr, data.c_str(), data + store},
      {"", data.c_str(), data + store},
      {nullptr, nullptr, fallback},
      {nullptr, "relative/data", fallback},
      {elsewhere.c_str(), data.c_str(), elsewhere},
      {"postgresql://bench@db/dxq", nullptr, "postgresql://bench@db/dxq"},
  };
  ScopedVariable homeFolder("HOME", home.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedVariable results("DXQ_RESULTS", c.results);
    ScopedVariable dataFolder(dataVariable, c.data);
    EXPECT_EQ(LocationFromEnvironment(), c.expected);
  }

  ScopedVariable results("DXQ_RESULTS", nullptr);
  ScopedVariable dataFolder(dataVariable, data.c_str());
  Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(LocationFromEnvironment());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(data + store));
  // WAL: a reader never waits for the run that writes.
  Result<std::unique_ptr<Database>> raw = OpenSqliteDatabase(data + store, std::chrono::seconds(1));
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
