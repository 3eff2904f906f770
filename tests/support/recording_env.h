// An Env for tests: records what reaches the console, with its colour attribute, feeds scripted
// console input, and keeps a clock that only the recorded sleeps advance.
#pragma once

#include <cstdint>
#include <limits>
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
  std::uint32_t now = 0;

 private:
  int attribute_ = platform::kAttributeNormal;
};

}  // namespace testing_support
