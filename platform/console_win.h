// Windows only, internal to platform/: the console of a system without escape sequence
// processing (before Windows 10), for TerminalConsole and its tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes the text to a console screen buffer (a HANDLE), carrying out the sequences that
// TerminalConsole sends (ESC [ n m: a colour of AnsiSequence; ESC [ K: clear to the end of the
// line) by the console's attribute calls. Returns how many bytes of the text it took.
std::size_t WriteThroughConsoleCalls(void* console, std::string_view text);

}  // namespace platform
