/*
 * Windows side of the terminal console, working on C library descriptors turned into system
 * handles. Output goes through WriteFile, except on a console that refuses escape sequence
 * processing. There WriteThroughConsoleCalls writes the plain runs between ESC bytes and carries
 * out ESC [ n m and ESC [ K with the console's attribute and fill calls. ReadKey reads console
 * input events, with line input and echo off, until a key that is not a modifier goes down, then
 * restores the mode. BinaryStandardOutput stops the C library's LF to CR LF translation on stdout.
 */
#include "platform/console_win.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace platform {
namespace {

// The system handle behind a C library descriptor, or INVALID_HANDLE_VALUE.
HANDLE HandleOf(int fileDescriptor) {
  if (fileDescriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fileDescriptor));
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  // A pipe or a file handle fails GetConsoleMode, so only console handles count.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The console attribute of an SGR colour number of AnsiSequence: 0 is the normal grey, 30-37 the
// colours, 90-97 the same with intensity.
int AttributeOfSgr(int sgr) {
  if (sgr < 30) return kAttributeNormal;
  const int colour = sgr % 10;
  // ANSI numbers red as bit 0 and blue as bit 2, while the console numbers blue as bit 0 and red
  // as bit 2: red and blue swap and green stays. Example: 94 gives colour 4 (ANSI blue), hence
  // attribute 1, and intensity makes it 9.
  const int attribute = ((colour & 1) ? 4 : 0) | (colour & 2) | ((colour & 4) ? 1 : 0);
  return sgr >= 90 ? attribute | 8 : attribute;
}

// Blanks from the cursor to the end of its line, in the current colours; the cursor stays.
void ClearToLineEnd(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  // This counts the cells from the cursor column to the buffer's width: in an 80-wide buffer with
  // the cursor at column 20, that is 60 cells.
  const DWORD length = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterA(console, ' ', length, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(console, info.wAttributes, length, info.dwCursorPosition, &done);
}

std::size_t WriteBytes(HANDLE handle, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD n = 0;
    // Each call takes at most 1 << 20 bytes, so the length always fits a DWORD however long the
    // text is.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1 << 20));
    // A failed write, or one that takes nothing, stops the loop, and the caller gets the count so
    // far.
    if (!WriteFile(handle, text.data() + written, chunk, &n, nullptr) || n == 0) break;
    written += n;
  }
  return written;
}

bool IsModifierKey(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
         key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

}  // namespace

std::size_t WriteThroughConsoleCalls(void* console, std::string_view text) {
  std::size_t taken = 0;
  while (taken < text.size()) {
    const std::size_t escape = text.find('\x1b', taken);
    // With no ESC left, escape is npos, and substr takes the rest of the text.
    const std::string_view plain = text.substr(taken, escape - taken);
    const std::size_t written = WriteBytes(console, plain);
    taken += written;
    // A short plain write or the end of the text stops here, and taken holds exactly the bytes
    // that went out.
    if (written < plain.size() || escape == std::string_view::npos) break;
    std::size_t end = escape + 1;
    if (end < text.size() && text[end] == '[') ++end;
    int number = 0;
    // The number stops growing once it reaches 1000, so a long run of digits cannot overflow it.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && number < 1000) {
      number = number * 10 + (text[end++] - '0');
    }
    // A sequence cut off by the end of the text is not taken, and the return stops at its ESC.
    if (end >= text.size()) break;
    if (text[end] == 'm') {
      SetConsoleTextAttribute(console, static_cast<WORD>(AttributeOfSgr(number)));
    } else if (text[end] == 'K') {
      ClearToLineEnd(console);
    }
    taken = end + 1;
  }
  return taken;
}

bool IsTerminal(int fileDescriptor) { return IsConsole(HandleOf(fileDescriptor)); }

TerminalConsole::TerminalConsole(int outputFd, int inputFd, bool colours)
    : outputFd_(outputFd), inputFd_(inputFd), colours_(colours) {
  const HANDLE output = HandleOf(outputFd_);
  DWORD mode = 0;
  // Without colours, without a console, or with escape processing already on, the constructor
  // changes nothing and bytes go out as they are.
  if (!colours_ || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) return;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
  // Consoles before Windows 10 refuse the mode; they get the attribute calls.
  consoleCalls_ = !SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t TerminalConsole::WriteAll(std::string_view text) {
  const HANDLE output = HandleOf(outputFd_);
  // A descriptor with no handle, such as -1, gets nothing written and returns 0.
  if (output == INVALID_HANDLE_VALUE) return 0;
  return consoleCalls_ ? WriteThroughConsoleCalls(output, text) : WriteBytes(output, text);
}

int TerminalConsole::ReadByte() {
  const HANDLE input = HandleOf(inputFd_);
  unsigned char byte = 0;
  DWORD n = 0;
  // An invalid descriptor, a failed read and end of input all come back as -1.
  if (input == INVALID_HANDLE_VALUE || !ReadFile(input, &byte, 1, &n, nullptr) || n != 1) {
    return -1;
  }
  return byte;
}

int TerminalConsole::ReadKey() {
  const HANDLE input = HandleOf(inputFd_);
  DWORD saved = 0;
  // Input that is not a console (a pipe, a file, -1) falls back to reading one byte.
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) return ReadByte();
  // Any key, as the console's own pause takes it: no line editing, no echo, one key pressed (a
  // shift or lock key alone does not count).
  SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  int key = -1;
  for (;;) {
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!ReadConsoleInputA(input, &record, 1, &n) || n == 0) break;
    // Events other than key events are passed over.
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    // Key releases and modifier-only presses are skipped. A key with no character yields 0.
    if (!event.bKeyDown || IsModifierKey(event.wVirtualKeyCode)) continue;
    key = static_cast<unsigned char>(event.uChar.AsciiChar);
    break;
  }
  // The saved mode comes back even when reading failed and key is still -1.
  SetConsoleMode(input, saved);
  return key;
}

void BinaryStandardOutput() {
  // The flush comes first, so that text already buffered in text mode is written before the mode
  // changes.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
