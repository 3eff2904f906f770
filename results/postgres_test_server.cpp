/*
 * Starts and stops throwaway PostgreSQL servers for tests by running the server script with a
 * command and a state folder, then reading back the files the script leaves there: "uri" for the
 * connection URI and "cluster" for the cluster folder. Start makes the state folder, runs the
 * script and forks a watchdog that runs the script's stop once the pipe's write end closes. Stop
 * runs the stop itself, closes the pipe to release the watchdog, reaps it and removes the folder.
 * SharedPostgresUri settles one URI per process, and FreshPostgresDatabase creates a uniquely
 * named database on it.
 */
#include "results/postgres_test_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace results::testing {
namespace {

namespace fs = std::filesystem;

// Only the first line; a missing or empty file gives an empty string.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs "SCRIPT command 'state' extra" through the shell, with the state folder single-quoted so it
// stays one argument; the result is std::system's status, nonzero on failure.
int RunScript(const std::string& command, const std::string& state, const std::string& extra) {
  const std::string line =
      std::string(POSTGRES_TEST_SERVER) + " " + command + " '" + state + "' " + extra;
  return std::system(line.c_str());
}

}  // namespace

bool PostgresTestServer::Start(std::string* error) {
  // mkdtemp fills in the six X's in place, so this must be a writable array.
  char folder[] = "/tmp/dxq-postgres-state.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *error = "no temporary folder";
    return false;
  }
  state_ = folder;
  // A test server needs no durability; fsync would only slow the tests.
  if (RunScript("start", state_, "-c fsync=off") != 0) {
    *error = "postgres_test_server.sh could not start a server (see its output above)";
    // Leaves the object unstarted, so a later Stop does nothing.
    fs::remove_all(state_);
    state_.clear();
    return false;
  }
  uri_ = ReadLine(fs::path(state_) / "uri");

  // The watchdog waits for the end of the pipe's writing side, which only this process holds:
  // when this process ends in any way, it stops the server.
  int ends[2];
  // O_CLOEXEC keeps the write end out of programs that children exec, such as the shell of
  // std::system, so only this process keeps the watchdog waiting; without a pipe, Start still
  // succeeds with no watchdog.
  if (pipe2(ends, O_CLOEXEC) == 0) {
    const pid_t child = fork();
    if (child == 0) {
      close(ends[1]);
      char byte = 0;
      // Retries only on an error such as EINTR; end of file (every write end closed) or any byte
      // ends the wait.
      while (read(ends[0], &byte, 1) < 0) {
      }
      // No shell here, so the folder needs no quoting; _exit skips the copied parent's exit
      // handlers if exec fails.
      execl(POSTGRES_TEST_SERVER, POSTGRES_TEST_SERVER, "stop", state_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[0]);
    watchdog_ = child;
    watchdogPipe_ = ends[1];
  }
  return true;
}

void PostgresTestServer::Stop() {
  if (state_.empty()) return;
  RunScript("stop", state_, "");
  // Closing the write end ends the watchdog's wait; waitpid then reaps it.
  if (watchdogPipe_ >= 0) close(watchdogPipe_);
  if (watchdog_ > 0) waitpid(watchdog_, nullptr, 0);
  watchdogPipe_ = -1;
  watchdog_ = -1;
  fs::remove_all(state_);
  state_.clear();
  uri_.clear();
}

std::vector<pid_t> PostgresTestServer::Processes() const {
  std::vector<pid_t> processes;
  const std::string cluster = ReadLine(fs::path(state_) / "cluster");
  // atoi gives 0 for a missing pid file, so a server that is not running yields an empty list.
  const pid_t postmaster = std::atoi(ReadLine(fs::path(cluster) / "data/postmaster.pid").c_str());
  if (postmaster <= 0) return processes;
  processes.push_back(postmaster);
  std::error_code error;
  // The error_code form makes an unreadable /proc give no children instead of throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // /proc/PID/stat: "PID (COMMAND) STATE PPID ..."; the command may hold blanks.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The last ')' ends the command even when the command holds one; "1234 (postgres: x) S 1200"
    // gives state 'S', parent 1200.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == postmaster) {
      processes.push_back(std::atoi(name.c_str()));
    }
  }
  return processes;
}

std::string SharedPostgresUri(std::string* error) {
  // The first call decides for the whole binary; later calls return the same URI and failure text.
  static std::string uri;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (const char* state = std::getenv("DXQ_TEST_POSTGRES_STATE"); state != nullptr && *state) {
      uri = ReadLine(fs::path(state) / "uri");
      if (uri.empty()) {
        failure = std::string("the PostgreSQL test fixture did not start a server (no uri in ") +
                  state + ")";
      }
    } else {
      static PostgresTestServer server;  // stopped when the binary ends
      if (server.Start(&failure)) uri = server.uri();
    }
  }
  *error = failure;
  return uri;
}

std::string FreshPostgresDatabase(std::string* error) {
  const std::string shared = SharedPostgresUri(error);
  if (shared.empty()) return {};
  // The process id and counter keep names apart across processes and calls: pid 4242 gives
  // dxq_test_4242_0, then dxq_test_4242_1.
  static std::atomic<int> counter{0};
  const std::string name = "dxq_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(shared.c_str()), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    *error =
        "the test server refuses connections: " + std::string(PQerrorMessage(connection.get()));
    return {};
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> created(
      PQexec(connection.get(), ("CREATE DATABASE " + name).c_str()), PQclear);
  if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
    *error = "CREATE DATABASE failed: " + std::string(PQresultErrorMessage(created.get()));
    return {};
  }
  // Swaps the part after the last '/': ".../postgres" becomes ".../dxq_test_4242_0".
  return shared.substr(0, shared.rfind('/') + 1) + name;
}

}  // namespace results::testing
