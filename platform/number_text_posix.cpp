/*
 * Reads and formats in one C locale_t, created once and kept: strtod_l takes it directly, and
 * FormatScope puts it on the calling thread, then restores the previous one.
 */
#include <locale.h>

#include <cstdlib>

#include "platform/c_numbers.h"

namespace platform::c_numbers {
namespace {

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

double ToDouble(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

FormatScope::FormatScope() : previous_(uselocale(CLocale())) {}

FormatScope::~FormatScope() { uselocale(static_cast<locale_t>(previous_)); }

}  // namespace platform::c_numbers
