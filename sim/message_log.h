// The bench's message log (--log FILE): every message an instrument received and every answer it
// gave, one line each, "analyzer <- TEXT" and "analyzer -> TEXT". Lines are written and flushed
// as they happen, so that the file can be read while the bench runs. Any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

enum class Direction { kReceived, kAnswered };

class MessageLog {
 public:
  // Opens the file anew; ok() tells whether it could be opened.
  explicit MessageLog(const std::string& path);
  ~MessageLog();
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  bool ok() const { return file_ != nullptr; }
  // The text without its terminating line feed; other control characters are written as \xNN.
  void Record(std::string_view instrument, Direction direction, std::string_view text);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// One log line as Record writes it, without the line feed.
std::string LogLine(std::string_view instrument, Direction direction, std::string_view text);

}  // namespace sim
