#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string AnsiSequence(int attribute) {
  if (attribute == kAttributeNormal) return "\x1b[0m";
  // Windows orders the colour bits blue, green, red; ANSI orders them red, green, blue.
  const int ansiColour = ((attribute & 4) ? 1 : 0) | (attribute & 2) | ((attribute & 1) ? 4 : 0);
  const int base = (attribute & 8) ? 90 : 30;
  return "\x1b[" + std::to_string(base + ansiColour) + "m";
}

bool ColoursWanted(int fileDescriptor) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  return isatty(fileDescriptor) == 1;
}

TerminalConsole::TerminalConsole(int outputFd, int inputFd, bool colours)
    : outputFd_(outputFd), inputFd_(inputFd), colours_(colours) {}

void TerminalConsole::SetTextAttribute(int attribute) {
  if (attribute == attribute_) return;
  attribute_ = attribute;
  if (colours_) Write(AnsiSequence(attribute));
}

void TerminalConsole::WriteStatusLine(std::string_view text) {
  if (!colours_) return;
  std::string line = "\r";
  line.append(text).append("\x1b[K");
  (void)WriteAll(line);
  statusShown_ = true;
}

std::size_t TerminalConsole::Write(std::string_view text) {
  if (statusShown_) {
    statusShown_ = false;
    (void)WriteAll("\r\x1b[K");
  }
  return WriteAll(text);
}

std::size_t TerminalConsole::WriteAll(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(outputFd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

int TerminalConsole::ReadByte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(inputFd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int TerminalConsole::ReadKey() {
  termios saved{};
  if (isatty(inputFd_) != 1 || tcgetattr(inputFd_, &saved) != 0) return ReadByte();
  // Any key, as the Windows console gives it: no line editing, no echo, for this one byte.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(inputFd_, TCSANOW, &raw);
  const int key = ReadByte();
  tcsetattr(inputFd_, TCSANOW, &saved);
  return key;
}

void Pause() {
  Env& env = GetEnv();
  env.WriteConsole("Press any key to continue . . . ");
  env.ReadConsoleKey();
  env.WriteConsole("\n");
}

void PromptOperator(std::string_view text) {
  Env& env = GetEnv();
  env.WriteConsole(text);
  env.WriteConsole("\n");
  for (int byte = env.ReadConsoleByte(); byte != -1 && byte != '\n'; byte = env.ReadConsoleByte()) {
  }
}

void FreeConsole() { GetEnv().SetTextAttribute(kAttributeNormal); }

}  // namespace platform
