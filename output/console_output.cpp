/*
 * Writes a message to the transcript, then to the console in the color for its kind, and then
 * passes it to a mirror callback if one is set. The mirror is swapped and called under one mutex,
 * so SetConsoleMirror waits while a callback is running.
 */
#include "output/console_output.h"

#include <mutex>
#include <utility>

#include "output/result_log.h"
#include "platform/env.h"

namespace output {

void SetConsoleColor(ConsoleColor color) {
  int attribute = 0;
  switch (color) {
    case ConsoleColor::Normal: attribute = 7; break;
    case ConsoleColor::Error: attribute = 12; break;
    case ConsoleColor::Success: attribute = 10; break;
    case ConsoleColor::Warning: attribute = 14; break;
    // Any value outside the four leaves the current attribute unchanged.
    default: return;
  }
  platform::GetEnv().SetTextAttribute(attribute);
}

namespace {

struct Mirror {
  std::mutex lock;
  ConsoleMirror receiver;
};

Mirror& GetMirror() {
  static Mirror mirror;
  return mirror;
}

}  // namespace

void SetConsoleMirror(ConsoleMirror mirror) {
  Mirror& current = GetMirror();
  const std::lock_guard<std::mutex> guard(current.lock);
  current.receiver = std::move(mirror);
}

int PrintMessage(std::string_view text, ConsoleColor color) {
  // The transcript first, flushed at once, so that every line is on disk before the next step.
  int result = 0;
  if (WriteTranscript(text)) result = 1;
  SetConsoleColor(color);
  const std::size_t taken = platform::GetEnv().WriteConsole(text);
  // A console that takes only part of the text makes the result 0, even when the transcript was
  // written.
  if (taken < text.size()) result = 0;
  Mirror& mirror = GetMirror();
  const std::lock_guard<std::mutex> guard(mirror.lock);
  // An unset mirror, or empty text, is skipped.
  if (mirror.receiver && !text.empty()) mirror.receiver(text, color);
  return result;
}

}  // namespace output
