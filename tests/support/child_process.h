// A program that a test starts and watches: its standard output comes through a pipe, its standard
// error goes nowhere, and it is killed when it still runs as the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts the program with the arguments; started() tells whether it runs. On Windows it shares
  // this process's console.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // Reads standard output until what was read holds `text`; false when `wait` passes or the
  // output ends first. output() is everything read so far.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds wait);
  const std::string& output() const { return output_; }

  // Asks the program to stop as a user or a supervisor does. POSIX: the signal (SIGINT,
  // SIGTERM). Windows: the console event (CTRL_C_EVENT, CTRL_BREAK_EVENT), which goes to every
  // program of the console, as a key pressed there does: this process ignores both from then on.
  // False when it could not be sent.
  bool AskToStop(int event);

  // The exit code once the program has ended within `wait`; nothing when it still runs, and then
  // it is killed. POSIX: a program ended by a signal gives 128 and the signal's number, as a shell
  // says.
  std::optional<int> Wait(std::chrono::milliseconds wait);

 private:
  struct System;  // the system's handles of the program and of the pipe
  std::unique_ptr<System> system_;
  std::string output_;
};

}  // namespace testing_support
