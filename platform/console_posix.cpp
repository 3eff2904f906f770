/*
 * POSIX side of the terminal console. Output is written with write(2) until all the text is taken
 * or a failure stops it. Input is read one byte at a time, and both directions retry a call
 * interrupted by a signal (EINTR). ReadKey takes a terminal out of canonical mode and echo for
 * exactly one byte, then puts the saved settings back. BinaryStandardOutput has nothing to do on
 * POSIX.
 */
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

bool IsTerminal(int fileDescriptor) { return isatty(fileDescriptor) == 1; }

TerminalConsole::TerminalConsole(int outputFd, int inputFd, bool colours)
    : outputFd_(outputFd), inputFd_(inputFd), colours_(colours) {}

std::size_t TerminalConsole::WriteAll(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(outputFd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes, or a failure other than EINTR, ends the loop, and the return then
    // counts only the bytes that got out.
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
    // End of input (read returns 0) and every error other than EINTR both come back as -1.
    return -1;
  }
}

int TerminalConsole::ReadKey() {
  termios saved{};
  if (isatty(inputFd_) != 1 || tcgetattr(inputFd_, &saved) != 0) return ReadByte();
  // Any key, as the Windows console gives it: no line editing, no echo, for this one byte.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // VMIN 1 with VTIME 0 makes read wait, with no time limit, until one byte has arrived.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(inputFd_, TCSANOW, &raw);
  const int key = ReadByte();
  // The saved settings come back even when ReadByte returned -1.
  tcsetattr(inputFd_, TCSANOW, &saved);
  return key;
}

void BinaryStandardOutput() {}

}  // namespace platform
