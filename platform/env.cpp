/*
 * Provides the process's Env and picks the Env that is in use. ProcessEnv drives a TerminalConsole
 * on standard output and input, serialises console output with a mutex, and passes program starts
 * and receives to helpers. GetEnv returns the replacement set by SetEnv if there is one, otherwise
 * the single static ProcessEnv. The base Env's Receive and WaitUntil are built on Poll and
 * SteadyNow.
 */
#include "platform/env.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/env_system.h"
#include "platform/process.h"

namespace platform {
namespace {

class ProcessEnv final : public Env {
 public:
  // Output goes to descriptor 1 and input comes from descriptor 0, with colours only when
  // ColoursWanted says so for standard output.
  ProcessEnv() : console_(1, 0, ColoursWanted(1)) {}

  void SetTextAttribute(int attribute) override {
    std::lock_guard lock(consoleMutex_);
    console_.SetTextAttribute(attribute);
  }
  std::size_t WriteConsole(std::string_view text) override {
    std::lock_guard lock(consoleMutex_);
    return console_.Write(text);
  }
  void WriteStatusLine(std::string_view text) override {
    std::lock_guard lock(consoleMutex_);
    console_.WriteStatusLine(text);
  }
  // Reads take no lock; only output to the console is serialised.
  int ReadConsoleByte() override { return console_.ReadByte(); }
  int ReadConsoleKey() override { return console_.ReadKey(); }

  std::uint32_t GetTickCount() override {
    // The steady clock's milliseconds are cut to 32 bits, so the count wraps every 2^32 ms, about
    // 49.7 days.
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
  }
  void Sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  bool StartProgram(const std::string& path, const std::string& argument) override {
    return SpawnDetached(path, argument);
  }
  std::ptrdiff_t Receive(SocketHandle fd, void* buffer, std::size_t size, int timeoutMs,
                         ReceiveState& state) override {
    return ReceiveInProcess(*this, fd, buffer, size, timeoutMs, state);
  }

 private:
  std::mutex consoleMutex_;
  TerminalConsole console_;
};

// A nullptr here means no replacement; the atomic lets GetEnv read it from any thread.
std::atomic<Env*> replacement{nullptr};

}  // namespace

Env::SteadyTime Env::SteadyNow() { return std::chrono::steady_clock::now(); }

std::ptrdiff_t Env::Receive(SocketHandle fd, void* buffer, std::size_t size, int timeoutMs,
                            ReceiveState& /*state*/) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = Poll(&ready, 1, timeoutMs);
  if (polled < 0) return -1;
  // Poll's 0 is a time-out, which is reported as -1 with EAGAIN, as Receive promises.
  if (polled == 0) {
    errno = EAGAIN;
    return -1;
  }
  // An error or hang-up counts as ready too: recv tells which.
  return ReceiveReady(fd, buffer, size);
}

bool Env::WaitUntil(SteadyTime until, SocketHandle cancelFd) {
  pollfd cancel{cancelFd, POLLIN, 0};
  for (;;) {
    const SteadyTime now = SteadyNow();
    if (now >= until) return true;
    // Rounding up makes 0.3 ms left wait 1 ms rather than 0, which would only spin; the cap keeps
    // the count within an int time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (cancelFd == kNoSocket) {
      // After the sleep the loop reads the clock again, so waking early only means waiting once
      // more.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    } else if (PollOnce(&cancel, 1, timeout) > 0) {
      return false;
    }
  }
}

Env& DefaultEnv() {
  // This Env is built on first use and lives until the process exits.
  static ProcessEnv env;
  return env;
}

Env& GetEnv() {
  Env* env = replacement.load(std::memory_order_acquire);
  return env != nullptr ? *env : DefaultEnv();
}

// The release store pairs with the acquire load in GetEnv, so a thread that sees the pointer also
// sees the Env as it was built.
void SetEnv(Env* env) { replacement.store(env, std::memory_order_release); }

}  // namespace platform
