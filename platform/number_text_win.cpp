#include <locale.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/c_numbers.h"

namespace platform::c_numbers {
namespace {

_locale_t CLocale() {
  static const _locale_t locale = _create_locale(LC_ALL, "C");
  return locale;
}

}  // namespace

// The system C library's strtod knows no infinity and no NaN (it reads "inf" as no number at all):
// those words are read here as C99's strtod reads them, so that an instrument's "NaN" is no
// number on Windows either.
double ToDouble(const char* text, char** end) {
  const char* next = text;
  while (std::isspace(static_cast<unsigned char>(*next))) ++next;
  const bool negative = *next == '-';
  if (*next == '+' || *next == '-') ++next;
  const auto startsWith = [&next](const char* word) {
    return _strnicmp(next, word, std::strlen(word)) == 0;
  };
  double special = 0;
  if (startsWith("infinity")) {
    next += 8;
    special = HUGE_VAL;
  } else if (startsWith("inf")) {
    next += 3;
    special = HUGE_VAL;
  } else if (startsWith("nan")) {
    next += 3;
    if (*next == '(') {  // nan(chars): the chars are letters, digits and '_'
      const char* close = next + 1;
      while (std::isalnum(static_cast<unsigned char>(*close)) || *close == '_') ++close;
      if (*close == ')') next = close + 1;
    }
    special = NAN;
  } else {
    return _strtod_l(text, end, CLocale());
  }
  if (end != nullptr) *end = const_cast<char*>(next);
  return negative ? -special : special;
}

// The C library's formatting reads the decimal point of the thread's locale. Only a thread whose
// locale has another one is switched, to a locale of its own for the time being.
FormatScope::FormatScope() {
  if (std::strcmp(localeconv()->decimal_point, ".") == 0) return;
  previousMode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  const char* name = setlocale(LC_NUMERIC, nullptr);
  previousName_ = name != nullptr ? name : "C";
  setlocale(LC_NUMERIC, "C");
}

FormatScope::~FormatScope() {
  if (previousName_.empty()) return;
  setlocale(LC_NUMERIC, previousName_.c_str());
  _configthreadlocale(previousMode_);
}

}  // namespace platform::c_numbers
