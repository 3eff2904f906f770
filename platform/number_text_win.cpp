#include <locale.h>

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

double ToDouble(const char* text, char** end) { return _strtod_l(text, end, CLocale()); }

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
