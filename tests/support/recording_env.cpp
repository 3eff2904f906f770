#include "tests/support/recording_env.h"

#include <algorithm>

namespace testing_support {

std::size_t RecordingEnv::WriteConsole(std::string_view text) {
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
  const unsigned char byte = static_cast<unsigned char>(input.front());
  input.erase(0, 1);
  return byte;
}

int RecordingEnv::ReadConsoleKey() {
  ++keysRead;
  return ReadConsoleByte();
}

void RecordingEnv::Sleep(std::uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  now += milliseconds;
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
