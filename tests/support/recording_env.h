// An Env for tests: records what reaches the console, with its colour attribute, feeds scripted
// console input, and keeps a clock that only the recorded sleeps and the waits advance.
//
// The clock never runs by itself. A bus wait that finds nothing ready within `patience` of real
// time lets it run on, either to the wait's own deadline or to the next moment a simulated
// instrument is waiting for (WaitUntil), whichever comes first; so a 30 s time-out costs a
// fraction of a second and happens in the order it would happen on a bench.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class RecordingEnv : public platform::Env {
 public:
  struct Piece {
    int attribute;
    std::string text;
    bool operator==(const Piece&) const = default;
  };

  void SetTextAttribute(int attribute) override { attribute_ = attribute; }
  std::size_t WriteConsole(std::string_view text) override;
  int ReadConsoleByte() override;
  int ReadConsoleKey() override;
  std::uint32_t GetTickCount() override { return now; }
  void Sleep(std::uint32_t milliseconds) override;
  bool StartProgram(const std::string& path, const std::string& argument) override;
  SteadyTime SteadyNow() override;
  int Poll(pollfd* fds, std::size_t count, int timeoutMs) override;
  bool WaitUntil(SteadyTime until, platform::SocketHandle cancelFd) override;
  void WriteStatusLine(std::string_view text) override { statusLines.emplace_back(text); }

  // Every status line shown, in order (they never reach `pieces`).
  std::vector<std::string> statusLines;

  // Milliseconds the clock has run since the Env was made: sleeps and waits.
  std::int64_t ElapsedMs() const { return clockMs_; }

  // Everything written, without colours.
  std::string Text() const;

  // Console text, adjacent writes of the same attribute merged.
  std::vector<Piece> pieces;
  // What the console input still holds; -1 once it is used up.
  std::string input;
  // The console takes at most this many bytes of each write.
  std::size_t consoleCapacity = std::numeric_limits<std::size_t>::max();
  int keysRead = 0;
  std::vector<std::uint32_t> sleeps;
  // "path argument" of every program started; none runs.
  std::vector<std::string> programsStarted;
  std::atomic<std::uint32_t> now{0};  // the tick count
  // Real time a wait listens before the clock runs on: far longer than any answer takes.
  std::chrono::milliseconds patience{250};

 private:
  // Lets the clock run to `target` (never back) and wakes the instruments that wait for it.
  void RunClockTo(std::int64_t targetMs);

  int attribute_ = platform::kAttributeNormal;
  std::atomic<std::int64_t> clockMs_{0};
  std::mutex alarmMutex_;
  std::condition_variable alarmRang_;
  std::multiset<std::int64_t> alarms_;  // the moments instruments wait for
};

}  // namespace testing_support
