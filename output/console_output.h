// Console output: every progress text of the program, in one of four colours, onto the console
// and into the transcript.
#pragma once

#include <functional>
#include <string_view>

namespace output {

enum class ConsoleColor : int {
  Normal = 0,   // grey
  Error = 1,    // light red: errors and "FAILED" marks
  Success = 2,  // light green: "PASSED" marks
  Warning = 3,  // yellow
};

// Selects the console colour for what follows. Values outside the four leave it unchanged.
void SetConsoleColor(ConsoleColor color);

// Writes a finished text (never interpreted as a format) into the transcript, when one is open,
// and then onto the console in the given colour. Returns 1 when the transcript is open and both
// the transcript and the console took the whole text, else 0. Callers need not look at it.
int PrintMessage(std::string_view text, ConsoleColor color);

// Receives every text that PrintMessage writes, on the thread that prints it (the window's
// transcript pane). An empty function removes it.
using ConsoleMirror = std::function<void(std::string_view text, ConsoleColor color)>;
void SetConsoleMirror(ConsoleMirror mirror);

}  // namespace output
