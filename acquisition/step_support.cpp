/*
 * Holds the console and analyzer helpers that every acquisition step shares: the verdict words, a
 * query sent to the process's analyzer and its answer read back, judging by the first character,
 * failure texts cut at a zero byte, and the quoting of answers for messages. Every output goes
 * through Print, and every instrument call goes through the analyzer accessor. Nothing is kept
 * between calls.
 */
#include "acquisition/step_support.h"

#include <algorithm>

#include "acquisition/report_sections.h"
#include "instruments/analyzer_control.h"
#include "platform/number_text.h"

namespace acquisition {

void PrintPassed(int tabs, std::string_view end) {
  Print(std::string(static_cast<std::size_t>(tabs), '\t') + "PASSED" + std::string(end),
        output::ConsoleColor::Success);
}

void PrintFailed(int tabs, std::string_view end) {
  Print(std::string(static_cast<std::size_t>(tabs), '\t') + "FAILED" + std::string(end),
        output::ConsoleColor::Error);
}

std::string QueryAnalyzer(const std::string& query, std::size_t size) {
  instruments::AnalyzerControl& analyzer = instruments::GetAnalyzer();
  analyzer.SendCommand(query);
  // The answer is read right after the command, so a caller that sends another command in between
  // would read the wrong answer.
  return analyzer.ReadResponse(size, false);
}

void SendToAnalyzer(const std::string& command) { instruments::GetAnalyzer().SendCommand(command); }

char FirstCharacter(const std::string& answer) { return answer.empty() ? '\0' : answer[0]; }

std::string CString(std::string text) {
  // With no zero byte, find gives npos and min keeps the whole size.
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

std::string FailureText(const char* format, char answer) {
  return CString(platform::FormatText(format, answer));
}

void ReportFailure(output::StatusSink* window, const std::string& text) {
  Print(text);
  output::PostStatus(window, text.c_str(), output::WM_SHOW_ERROR);
}

std::string QuotedAnswer(const std::string& answer) {
  constexpr std::size_t kMaxQuoted = 40;
  // For an empty or all-whitespace answer, find_last_not_of gives npos, and npos + 1 wraps to 0,
  // so the text becomes empty.
  std::string text = answer.substr(0, answer.find_last_not_of(" \t\r\n") + 1);
  const bool cut = text.size() > kMaxQuoted;
  if (cut) text.resize(kMaxQuoted);
  for (char& c : text) {
    // Replacement runs after the cut, so only the kept characters are checked. Where char is
    // signed, bytes above 127 are negative and are caught by c < ' '.
    if (c < ' ' || c > '~') c = '?';
  }
  return cut ? text + "..." : text;
}

void PrintFailedBlock(const std::string& time, const std::string& reason,
                      output::ConsoleColor color) {
  Print("==================================================\n", color);
  Print(platform::FormatText("Correction data acquisition FAILED - time %s\n", time.c_str()),
        color);
  Print(reason + "\n", color);
  Print("==================================================\n\n\n", color);
}

std::string LocalTimeText() { return TimeText(ReportClock()); }

}  // namespace acquisition
