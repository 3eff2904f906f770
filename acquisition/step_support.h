// What every step of the acquisition does the same way: console lines, verdicts, a service
// function asked and its answer judged, a failure told to the console and the window.
#pragma once

#include <string>
#include <string_view>

#include "instruments/analyzer_control.h"
#include "instruments/generator_control.h"
#include "output/console_output.h"
#include "output/status.h"

namespace acquisition {

// The process's two instruments, as the steps call them.
using instruments::GetAnalyzer;
using instruments::GetGenerator;
// The room for an instrument's answer.
inline constexpr std::size_t kResponseSize = instruments::DeviceControl::kResponseSize;

// Stores the generator's level and sends it.
inline void SetAndSendLevel(double level) {
  GetGenerator().SetLevel(level);
  GetGenerator().SendLevel();
}

inline void Print(std::string_view text,
                  output::ConsoleColor color = output::ConsoleColor::Normal) {
  output::PrintMessage(text, color);
}

// A verdict at the end of a progress line: `tabs` tab characters, then "PASSED" or "FAILED",
// then `end` (a line feed unless stated).
void PrintPassed(int tabs, std::string_view end = "\n");
void PrintFailed(int tabs, std::string_view end = "\n");

// Sends a query to the analyzer with the handshake and reads its answer (line feeds kept).
std::string QueryAnalyzer(const std::string& query, std::size_t size = kResponseSize);
// Sends a command (or a query whose answer the caller reads) to the analyzer with the handshake.
void SendToAnalyzer(const std::string& command);

// The character by which an answer is judged; '\0' for an empty answer.
char FirstCharacter(const std::string& answer);
// A service function succeeded when its answer begins with "1".
inline bool Succeeded(const std::string& answer) { return FirstCharacter(answer) == '1'; }

// A text as a C string holds it: up to its first zero byte. A "%c" given the first character of an
// empty answer thus ends the text there.
std::string CString(std::string text);
// A failure text with the answer's first character put in for its "%c".
std::string FailureText(const char* format, char answer);
// Prints the failure text in the normal colour and shows it in the window's error box.
void ReportFailure(output::StatusSink* window, const std::string& text);

// A judged step: the announcement, a preparation, the query, and the verdict on the answer's first
// character; the failure text goes to the console and the window's error box.
struct JudgedStep {
  const char* announcement;
  const char* query;
  int tabs;
  const char* failureFormat;
};

template <typename Before, typename After>
int RunJudgedStep(output::StatusSink* window, const JudgedStep& step, Before before, After after) {
  Print(step.announcement);
  before();
  const std::string answer = QueryAnalyzer(step.query);
  if (Succeeded(answer)) {
    after();
    PrintPassed(step.tabs);
    return 1;
  }
  ReportFailure(window, FailureText(step.failureFormat, FirstCharacter(answer)));
  PrintFailed(step.tabs);
  return 0;
}

inline int RunJudgedStep(output::StatusSink* window, const JudgedStep& step) {
  return RunJudgedStep(
      window, step, [] {}, [] {});
}

// An instrument's answer as a message quotes it: without its line end, bytes that are no printable
// ASCII as '?', and cut to 40 characters ("..." marks the cut), so that no answer floods a line.
std::string QuotedAnswer(const std::string& answer);

// The console's block of a run that ended FAILED: a rule, "Correction data acquisition FAILED -
// time %s", the reason, a rule, in the colour given.
void PrintFailedBlock(const std::string& time, const std::string& reason,
                      output::ConsoleColor color = output::ConsoleColor::Normal);

// The local time as HH:MM:SS, from the clock the report uses.
std::string LocalTimeText();

}  // namespace acquisition
