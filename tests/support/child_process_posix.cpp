/*
 * Starts a program through posix_spawn with its standard output sent to a pipe and its standard
 * error sent to /dev/null, and keeps the pipe's read end and the pid. ReadUntil reads that end,
 * polling only for the time left before the deadline. Wait checks waitpid every 5 ms. Once Wait
 * has reaped the program, the `ended` flag stops AskToStop and the destructor from signalling or
 * waiting on that pid again.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tests/support/child_process.h"

// posix_spawn takes the environment explicitly; passing this gives the program this process's
// current variables.
extern char** environ;

namespace testing_support {

// pid -1 means not started and output -1 means no pipe; ended turns true once Wait has reaped the
// pid.
struct ChildProcess::System {
  pid_t pid = -1;
  int output = -1;
  bool ended = false;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : system_(std::make_unique<System>()) {
  int ends[2];
  // With O_CLOEXEC neither end survives the exec; only the dup2 copy on STDOUT does, so the
  // program holds no other end of the pipe.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The program starts with no signal blocked, whatever the starting thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int failed =
      posix_spawn(&system_->pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its writer, or read() would never return 0 after the program ends and
  // ReadUntil would wait out its full time.
  close(ends[1]);
  if (failed != 0) {
    // posix_spawn leaves the pid unspecified on failure, so it is reset to keep started() false.
    system_->pid = -1;
    close(ends[0]);
    return;
  }
  system_->output = ends[0];
}

ChildProcess::~ChildProcess() {
  if (system_->pid > 0 && !system_->ended) {
    kill(system_->pid, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(system_->pid, nullptr, 0);
  }
  if (system_->output >= 0) close(system_->output);
}

bool ChildProcess::started() const { return system_->pid > 0; }

bool ChildProcess::ReadUntil(std::string_view text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Text already held from an earlier call returns true at once, even with a zero wait.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Truncation to milliseconds means under 1 ms left already counts as expired.
    if (system_->output < 0 || left.count() <= 0) return false;
    pollfd entry{system_->output, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll retries with the remaining time recomputed.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[256];
    const ssize_t got = read(system_->output, block, sizeof block);
    // 0 means every writer has closed, so the output has ended.
    if (got <= 0) return false;
    output_.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

bool ChildProcess::AskToStop(int event) {
  return started() && !system_->ended && kill(system_->pid, event) == 0;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds wait) {
  if (!started() || system_->ended) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  pid_t ended = 0;
  // Non-blocking checks every 5 ms; a 100 ms wait makes about 20 of them.
  while ((ended = waitpid(system_->pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 0 means the deadline passed and -1 means waitpid failed; in both cases the program is killed
  // and reaped.
  if (ended != system_->pid) {
    kill(system_->pid, SIGKILL);
    waitpid(system_->pid, nullptr, 0);
    system_->ended = true;
    return std::nullopt;
  }
  system_->ended = true;
  // SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace testing_support
