// What only the shared back end has: a server that goes away or stops answering while a bench
// records a run. Each test starts a server of its own, to take it down.
#include <signal.h>

#include <chrono>

#include "results/postgres_database.h"
#include "results/postgres_test_server.h"
#include "results/result_store.h"
#include "results/store_test_support.h"

namespace results {
namespace {

using Clock = std::chrono::steady_clock;
using testing::SampleEnd;
using testing::SampleStart;

// Short time-outs, so that a test waits seconds, not minutes.
StoreTimeouts ShortTimeouts() {
  StoreTimeouts timeouts;
  timeouts.connect = std::chrono::seconds(2);
  timeouts.statement = std::chrono::milliseconds(1000);
  return timeouts;
}

// The bound a store promises with ShortTimeouts: the statement time-out, the margin for the
// server's own answer, and a second of slack for a loaded machine.
constexpr std::chrono::milliseconds kBound{1000 + 2000 + 1000};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class PostgresServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(server_.uri(), ShortTimeouts());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  void SignalServer(int signal) {
    for (pid_t process : server_.Processes()) kill(process, signal);
  }

  testing::PostgresTestServer server_;
  std::unique_ptr<ResultStore> store_;
};

TEST_F(PostgresServerTest, AServerStoppedMidRunGivesAnErrorAtOnce) {
  Result<RunId> id = store_->OpenRun(SampleStart("100001", 1765000000));
  ASSERT_TRUE(id) << id.error();
  server_.Stop();

  const Clock::time_point start = Clock::now();
  Result<Done> finished = store_->FinishRun(*id, SampleEnd(1765000100, 256));
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().find("Couldn't record the end of run"), std::string::npos)
      << finished.error();
  // The next call connects again, and is refused.
  Result<std::vector<RunSummary>> listed = store_->ListRuns();
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("Couldn't connect"), std::string::npos) << listed.error();
  EXPECT_LT(SecondsSince(start), 2.0);
}

// A server that is there but answers nothing (a hung machine): the statement is given up after
// the statement time-out and its margin, and a new connection after the connect time-out.
TEST_F(PostgresServerTest, AServerThatStopsAnsweringGivesAnErrorWithinTheTimeout) {
  Result<RunId> id = store_->OpenRun(SampleStart("100001", 1765000000));
  ASSERT_TRUE(id) << id.error();
  SignalServer(SIGSTOP);

  Clock::time_point start = Clock::now();
  Result<Done> finished = store_->FinishRun(*id, SampleEnd(1765000100, 256));
  double waited = SecondsSince(start);
  EXPECT_FALSE(finished);
  EXPECT_NE(finished.error().find("no answer within"), std::string::npos) << finished.error();
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, std::chrono::duration<double>(kBound).count());

  start = Clock::now();
  Result<std::vector<RunSummary>> listed = store_->ListRuns();
  waited = SecondsSince(start);
  EXPECT_FALSE(listed);
  EXPECT_NE(listed.error().find("Couldn't connect"), std::string::npos) << listed.error();
  EXPECT_LT(waited, 2.0 + 1.5);

  SignalServer(SIGCONT);
  // Once it answers again, the run ends as if nothing had happened.
  Result<Done> retried = store_->FinishRun(*id, SampleEnd(1765000100, 256));
  ASSERT_TRUE(retried) << retried.error();
  Result<RunRecord> run = store_->GetRun(*id);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->end, SampleEnd(1765000100, 256));
}

// The connection dies in the middle of the end's transaction (the server ends the backend while
// it takes the points): the end fails, the run stays as it was, and the next call connects anew.
TEST_F(PostgresServerTest, AConnectionLostInsideTheEndLeavesTheRunAndIsMadeAgain) {
  Result<RunId> id = store_->OpenRun(SampleStart("100001", 1765000000));
  ASSERT_TRUE(id) << id.error();
  Result<std::unique_ptr<ResultStore>> other = OpenResultStore(server_.uri(), ShortTimeouts());
  ASSERT_TRUE(other) << other.error();
  // A point at seq 300 (in the second batch of points) is the trigger's cue.
  Result<std::unique_ptr<Database>> raw = OpenPostgresDatabase(server_.uri(), ShortTimeouts());
  ASSERT_TRUE(raw) << raw.error();
  for (const char* statement :
       {"CREATE FUNCTION hang_up() RETURNS trigger AS $$ BEGIN IF NEW.seq = 300 THEN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$ "
        "LANGUAGE plpgsql",
        "CREATE TRIGGER hang_up BEFORE INSERT ON points FOR EACH ROW EXECUTE FUNCTION hang_up()"}) {
    ASSERT_TRUE((*raw)->Execute(statement)) << statement;
  }

  const RunEnd end = SampleEnd(1765000100, 256);
  Result<Done> finished = store_->FinishRun(*id, end);
  ASSERT_FALSE(finished);
  Result<RunRecord> run = (*other)->GetRun(*id);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->end, RunEnd{});

  ASSERT_TRUE((*raw)->Execute("DROP TRIGGER hang_up ON points"));
  finished = store_->FinishRun(*id, end);
  ASSERT_TRUE(finished) << finished.error();
  run = store_->GetRun(*id);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->end, end);
}

// A store that cannot be reached is an error text, quickly, never an abort.
TEST(PostgresLocation, AnUnreachableDatabaseIsAnErrorText) {
  std::string error;
  const std::string shared = testing::SharedPostgresUri(&error);
  ASSERT_FALSE(shared.empty()) << error;
  const std::string base = shared.substr(0, shared.rfind('/') + 1);
  const struct {
    std::string uri;
    const char* says;
  } cases[] = {
      {"postgresql://dxq@127.0.0.1:1/postgres", "Couldn't connect"},
      {base + "no_such_database", "no_such_database"},
      {"postgresql://nobody_here@" + shared.substr(shared.find('@') + 1), "nobody_here"},
      {"postgresql://dxq@127.0.0.1:notaport/postgres", "Couldn't connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const Clock::time_point start = Clock::now();
    Result<std::unique_ptr<ResultStore>> opened = OpenResultStore(c.uri, ShortTimeouts());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
    EXPECT_LT(SecondsSince(start), 3.0);
  }
}

}  // namespace
}  // namespace results
