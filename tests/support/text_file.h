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

// The program's text of a text-mode file's bytes: CR LF back to LF. Where `bytes` is not what this
// system's text mode writes (a bare LF on Windows, a CR LF on POSIX), AsTextFile of the result
// differs from it.
inline std::string FromTextFile(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

}  // namespace testing_support
