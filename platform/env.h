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

// What the process's Env keeps of one socket between its receives (whether it blocks, the
// receive time-out set on it), so that a receive is one system call once the socket is known. One
// per socket, kept by its owner and started afresh for a new socket; a replaced Env ignores it.
struct ReceiveState {
  SocketHandle fd = kNoSocket;  // the socket this describes; another one starts afresh
  bool blocking = false;
  int timeoutMs = -1;  // as set on the socket; -1: no limit, as a new socket has
};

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
  // recv(2) that waits: until bytes can be read from the socket or `timeoutMs` has passed (-1: no
  // limit, 0: look once), then takes what is there, at most `size`. More than 0: bytes read; 0: end
  // of stream; -1 with errno EAGAIN: the time ran out (it may run out a little early: ask again
  // with what is left), else an error. This one waits in Poll, so that a replaced clock governs
  // it; the process's own Env waits in recv itself where the socket is blocking, which spares a
  // system call and the wake-up of poll on every answer (on POSIX; Windows waits in Poll). `state`
  // is the socket's, kept between calls by its owner.
  virtual std::ptrdiff_t Receive(SocketHandle fd, void* buffer, std::size_t size, int timeoutMs,
                                 ReceiveState& state);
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
  std::ptrdiff_t Receive(SocketHandle fd, void* buffer, std::size_t size, int timeoutMs,
                         ReceiveState& state) override {
    return target_.Receive(fd, buffer, size, timeoutMs, state);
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
