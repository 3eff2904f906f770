// PostgreSQL servers for the store's tests: each a fresh cluster on a free port of loopback,
// started and stopped by postgres_test_server.sh.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace results::testing {

class PostgresTestServer {
 public:
  PostgresTestServer() = default;
  ~PostgresTestServer() { Stop(); }
  PostgresTestServer(const PostgresTestServer&) = delete;
  PostgresTestServer& operator=(const PostgresTestServer&) = delete;

  // Starts a server of its own; false with the reason in `error`. A watchdog process stops it
  // should this process end without Stop (a crash), so that no server outlives its test.
  bool Start(std::string* error);
  // Stops it at once (immediate shutdown) and removes its files; nothing when not started.
  void Stop();
  const std::string& uri() const { return uri_; }
  // The server's processes: the postmaster and its children (the backends).
  std::vector<pid_t> Processes() const;

 private:
  std::string state_;
  std::string uri_;
  pid_t watchdog_ = -1;
  int watchdogPipe_ = -1;
};

// The server that the tests of this binary share: the CTest fixture's when
// $DXQ_TEST_POSTGRES_STATE names its state folder, else one started on first use and stopped at
// the binary's end. Empty, with the reason in `error`, when there is none: a PostgreSQL test
// must then fail, not skip.
std::string SharedPostgresUri(std::string* error);

// A new, empty database on the shared server, so that tests running at once never see each
// other's runs; its URI, or empty with the reason in `error`.
std::string FreshPostgresDatabase(std::string* error);

}  // namespace results::testing
