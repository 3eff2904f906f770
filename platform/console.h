// The console: coloured text on a terminal, the "pause" before the console closes, and the
// operator prompt that stands in for a message box in console mode.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// The escape sequence that selects a console text attribute on an ANSI terminal. The normal grey
// (7) is the terminal's own default colours, so that light and dark terminals both read well.
std::string AnsiSequence(int attribute);

// Whether the descriptor is a terminal (on Windows: a console window).
bool IsTerminal(int fileDescriptor);

// Whether text on this descriptor gets colours: only on a terminal, and never when NO_COLOR is set
// to a non-empty text.
bool ColoursWanted(int fileDescriptor);

// A console over two file descriptors (the C library's, on Windows too). Colours are escape
// sequences, sent only when `colours` is set and only when the attribute changes; a Windows
// console that does not take escape sequences gets the same colours through the console's
// attribute calls instead. Text is written as it is: no line end is translated.
class TerminalConsole {
 public:
  TerminalConsole(int outputFd, int inputFd, bool colours);
  void SetTextAttribute(int attribute);
  std::size_t Write(std::string_view text);
  // One line that the next one replaces, on a terminal with colours only (elsewhere nothing is
  // written): carriage return, the text, the rest of the line cleared. The next Write clears it
  // first, so that it never mixes with the console's own lines.
  void WriteStatusLine(std::string_view text);
  int ReadByte();
  int ReadKey();

 private:
  std::size_t WriteAll(std::string_view text);

  int outputFd_;
  int inputFd_;
  bool colours_;
  int attribute_ = kAttributeNormal;
  bool statusShown_ = false;
  // Windows: the output is a console without escape sequence processing, so WriteAll carries out
  // the console's own sequences (colour, clear to the end of the line) by the console calls.
  bool consoleCalls_ = false;
};

// "Press any key to continue . . . ", then one key or byte; end of input continues.
void Pause();

// A message box without owner in console mode: the text, then wait for Enter; end of input
// continues.
void PromptOperator(std::string_view text);

// The console goes away: leave the terminal in its normal colours.
void FreeConsole();

// Makes standard output carry bytes as they are, for a file written to it (dxq-results export):
// on Windows the C library's text mode would turn every LF into CR LF. Nothing to do on POSIX.
// Call it before the first byte of the file.
void BinaryStandardOutput();

}  // namespace platform
