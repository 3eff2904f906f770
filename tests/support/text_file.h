// What a file opened in text mode holds: the program's text with its line ends as the system
// writes them (LF on POSIX, CR LF on Windows, where the tools that read reports expect them).
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// The bytes of `text` in a text-mode file of this system.
inline std::string AsTextFile(std::string_view text) {
#if defined(_WIN32)
  std::string bytes;
  bytes.reserve(text.size());
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
#else
  return std::string(text);
#endif
}

}  // namespace testing_support
