// The "C" conventions for numbers (a full stop as decimal point) whatever locale the process has
// chosen: the system-dependent half of number_text.cpp. Internal to platform/.
#pragma once

#include <string>

namespace platform::c_numbers {

// strtod as in the "C" locale.
double ToDouble(const char* text, char** end);

// The calling thread formats numbers as in the "C" locale while the object lives; the thread's
// previous locale is back afterwards.
class FormatScope {
 public:
  FormatScope();
  ~FormatScope();
  FormatScope(const FormatScope&) = delete;
  FormatScope& operator=(const FormatScope&) = delete;

 private:
  void* previous_ = nullptr;  // POSIX: the thread's locale before
  int previousMode_ = 0;      // Windows: the thread's locale mode before
  std::string previousName_;  // Windows: its numeric locale before; empty when unchanged
};

}  // namespace platform::c_numbers
