/*
 * Records console output into pieces, merging consecutive writes that share an attribute, and
 * serves console input from the input string one byte at a time. A simulated millisecond clock
 * moves only through RunClockTo, which Sleep and Poll call; it also advances the tick count and
 * wakes WaitUntil callers. WaitUntil registers its target moment in alarms_. A Poll that finds
 * nothing ready within `patience` jumps the clock to the nearest later alarm or to its own
 * deadline, whichever comes first.
 */
#include "tests/support/recording_env.h"

#include <algorithm>
#include <climits>

namespace testing_support {

std::size_t RecordingEnv::WriteConsole(std::string_view text) {
  // With a capacity of 4, "hello" records "hell" and returns 4.
  const std::string_view taken = text.substr(0, std::min(text.size(), consoleCapacity));
  if (!pieces.empty() && pieces.back().attribute == attribute_) {
    pieces.back().text += taken;
  } else {
    pieces.push_back({attribute_, std::string(taken)});
  }
  return taken.size();
}

int RecordingEnv::ReadConsoleByte() {
  if (input.empty()) return -1;
  // Converting through unsigned char keeps byte 0xFF as 255, distinct from the -1 of empty input.
  const unsigned char byte = static_cast<unsigned char>(input.front());
  input.erase(0, 1);
  return byte;
}

int RecordingEnv::ReadConsoleKey() {
  // Counted even when no input is left.
  ++keysRead;
  return ReadConsoleByte();
}

void RecordingEnv::Sleep(std::uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  RunClockTo(clockMs_ + milliseconds);
}

void RecordingEnv::RunClockTo(std::int64_t targetMs) {
  std::lock_guard lock(alarmMutex_);
  // Another thread may have moved the clock further already; the clock never moves back.
  const std::int64_t step = targetMs - clockMs_;
  if (step <= 0) return;
  clockMs_ = targetMs;
  // The tick count is 32-bit and wraps like a real one.
  now += static_cast<std::uint32_t>(step);
  alarmRang_.notify_all();
}

platform::Env::SteadyTime RecordingEnv::SteadyNow() {
  // Well away from the clock's zero, so that a deadline computed backwards stays meaningful.
  return SteadyTime{} + std::chrono::hours(1) + std::chrono::milliseconds(clockMs_.load());
}

int RecordingEnv::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
  // A non-positive timeout goes straight to the real poll and leaves the clock untouched.
  if (timeoutMs <= 0) return platform::Env::Poll(fds, count, timeoutMs);
  const std::int64_t deadline = clockMs_ + timeoutMs;
  const int listen = static_cast<int>(std::min<std::int64_t>(patience.count(), INT_MAX));
  for (;;) {
    const int ready = platform::Env::Poll(fds, count, listen);
    if (ready != 0) return ready;
    std::int64_t next = deadline;
    {
      std::lock_guard lock(alarmMutex_);
      // Only alarms strictly later than now count. At clock 100 with alarms {100, 250}, next
      // becomes 250.
      const auto alarm = alarms_.upper_bound(clockMs_);
      if (alarm != alarms_.end()) next = std::min(next, *alarm);
    }
    RunClockTo(next);
    // Reaching an alarm before the deadline loops to poll again, since the woken instrument may
    // answer.
    if (clockMs_ >= deadline) return 0;
  }
}

bool RecordingEnv::WaitUntil(SteadyTime until, platform::SocketHandle cancelFd) {
  // Rounding up makes a 0.4 ms wait target the next millisecond; a moment already past gives a
  // target at or below the clock, which returns true at once.
  const std::int64_t target = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::ceil<std::chrono::milliseconds>(until - SteadyNow()))
                                  .count() +
                              clockMs_;
  std::unique_lock lock(alarmMutex_);
  // The iterator lets erase remove this one entry even when others wait for the same moment.
  const auto alarm = alarms_.insert(target);
  bool rang = true;
  while (clockMs_ < target) {
    // Short real naps, so that a cancel is seen while the clock stands still.
    alarmRang_.wait_for(lock, std::chrono::milliseconds(5));
    if (cancelFd != platform::kNoSocket) {
      pollfd cancel{cancelFd, POLLIN, 0};
      if (platform::Env::Poll(&cancel, 1, 0) > 0) {
        rang = false;
        break;
      }
    }
  }
  alarms_.erase(alarm);
  return rang;
}

bool RecordingEnv::StartProgram(const std::string& path, const std::string& argument) {
  programsStarted.push_back(path + " " + argument);
  return true;
}

std::string RecordingEnv::Text() const {
  std::string text;
  for (const Piece& piece : pieces) text += piece.text;
  return text;
}

}  // namespace testing_support
