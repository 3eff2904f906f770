/*
 * Formats one log line per message and appends it with a flush; if the file failed to open, Record
 * does nothing.
 */
#include "sim/message_log.h"

namespace sim {

MessageLog::MessageLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

MessageLog::~MessageLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string LogLine(std::string_view instrument, Direction direction, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line(instrument);
  line += direction == Direction::kReceived ? " <- " : " -> ";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL become \xNN, so a tab gives \x09; trailing CR and LF were already
    // stripped.
    if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  return line;
}

void MessageLog::Record(std::string_view instrument, Direction direction, std::string_view text) {
  if (file_ == nullptr) return;
  const std::string line = LogLine(instrument, direction, text) + "\n";
  // The line is built before locking; the lock keeps lines from several threads whole.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace sim
