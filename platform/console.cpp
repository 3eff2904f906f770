/*
 * Turns console attributes into ANSI escape sequences and writes through TerminalConsole with a
 * replaceable status line. It also provides the pause and the operator prompt over the shared Env.
 */
#include "platform/console.h"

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
  return IsTerminal(fileDescriptor);
}

void TerminalConsole::SetTextAttribute(int attribute) {
  // The attribute is remembered even without colours, and an unchanged attribute sends nothing.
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
  // Discards bytes up to and including the first newline; -1, the end of input, also ends the
  // wait.
  for (int byte = env.ReadConsoleByte(); byte != -1 && byte != '\n'; byte = env.ReadConsoleByte()) {
  }
}

void FreeConsole() { GetEnv().SetTextAttribute(kAttributeNormal); }

}  // namespace platform
