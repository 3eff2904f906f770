// The platform under the program: console, clock and sleeper.
//
// Everything the core asks of the operating system goes through one Env, so that a test can replace
// a single facility (an instant sleeper, a recording console) by deriving from EnvWrapper and
// overriding just that method. The default Env talks to the real process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket_types.h"

namespace platform {

// Console text attributes in the numbering of the Windows console: bit 0 blue, bit 1 green,
// bit 2 red, bit 3 intensity. 7 is the normal grey.
inline constexpr int kAttributeNormal = 7;

class Env {
 public:
  virtual ~Env() = default;

  // Sets the text attribute for what is written next. The transcript never sees attributes.
  virtual void SetTextAttribute(int attribute) = 0;
  // Writes the text to the console; returns how many bytes it took.
  virtual std::size_t WriteConsole(std::string_view text) = 0;
  // Next byte of the console input, or -1 at end of input.
  virtual int ReadConsoleByte() = 0;
  // One key press where the console allows it (no Enter needed on a terminal), else the next byte;
  // -1 at end of input.
  virtual int ReadConsoleKey() = 0;

  // Milliseconds since some fixed moment; wraps like a 32-bit tick count.
  virtual std::uint32_t GetTickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;

  // Starts a program with one argument, without a shell, and does not wait for it (it is reaped
  // when it ends). False when it could not be started.
  virtual bool StartProgram(const std::string& path, const std::string& argument) = 0;

  // A status line that the next one replaces (progress of a run), on a terminal only: it never
  // reaches the transcript, a pipe or a file. The default shows nothing.
  virtual void WriteStatusLine(std::string_view /*text*/) {}

  // The clock of every deadline and time-out of the instrument buses and the simulated bench.
  using SteadyTime = std::chrono::steady_clock::time_point;
  virtual SteadyTime SteadyNow();
  // poll(2) (WSAPoll on Windows, sockets only there): waits until a descriptor is ready or
  // `timeoutMs` has passed (-1: no limit, 0: look once). A replaced Env may let its clock run on
  // instead of waiting.
  virtual int Poll(pollfd* fds, std::size_t count, int timeoutMs);
  // Waits until SteadyNow() reaches `until`; false as soon as `cancelFd` is readable (kNoSocket,
  // -1 on POSIX: none). Unlike Sleep and Poll this never drives a replaced clock: it is how the
  // simulated instruments wait for a moment that the program's own waits bring about.
  virtual bool WaitUntil(SteadyTime until, SocketHandle cancelFd);
};

// The Env of the process. Threads may call it concurrently; replacing it is for tests and
// start-up only, while no other thread uses it.
Env& GetEnv();
// Replaces the process's Env; nullptr restores the default. The caller keeps ownership.
void SetEnv(Env* env);
// The Env that talks to the real process.
Env& DefaultEnv();

// Forwards every call to a target; derive and override what a test replaces.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  void SetTextAttribute(int attribute) override { target_.SetTextAttribute(attribute); }
  std::size_t WriteConsole(std::string_view text) override { return target_.WriteConsole(text); }
  int ReadConsoleByte() override { return target_.ReadConsoleByte(); }
  int ReadConsoleKey() override { return target_.ReadConsoleKey(); }
  std::uint32_t GetTickCount() override { return target_.GetTickCount(); }
  void Sleep(std::uint32_t milliseconds) override { target_.Sleep(milliseconds); }
  bool StartProgram(const std::string& path, const std::string& argument) override {
    return target_.StartProgram(path, argument);
  }
  void WriteStatusLine(std::string_view text) override { target_.WriteStatusLine(text); }
  SteadyTime SteadyNow() override { return target_.SteadyNow(); }
  int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
    return target_.Poll(fds, count, timeoutMs);
  }
  bool WaitUntil(SteadyTime until, SocketHandle cancelFd) override {
    return target_.WaitUntil(until, cancelFd);
  }

 protected:
  Env& target() { return target_; }

 private:
  Env& target_;
};

// Makes a replacement the process's Env for the lifetime of this object (tests).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env) { SetEnv(&env); }
  ~ScopedEnv() { SetEnv(nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace platform
