#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/c_numbers.h"

namespace platform {

double TextToDouble(const char* text) {
  if (text == nullptr) return 0.0;
  return c_numbers::ToDouble(text, nullptr);
}

double TextToDouble(const char* text, const char** end) {
  *end = text;
  if (text == nullptr) return 0.0;
  char* stop = nullptr;
  const double value = c_numbers::ToDouble(text, &stop);
  *end = stop;
  return value;
}

int TextToInt(const char* text) {
  if (text == nullptr) return 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string FormatText(const char* format, ...) {
  c_numbers::FormatScope cNumbers;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // Nearly every text is a short line or a number: formatted once into a buffer here; only a
  // longer one is formatted a second time, at its length.
  char buffer[256];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text;
  // vsnprintf returns the full length even when it truncates: for 300 characters the buffer holds
  // 255, and the text is formatted again into a string of 300 whose size plus one leaves room for
  // the terminating zero. A length of 0 or a negative error gives an empty string.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string FixedText(double value, int decimals, int width, bool plusSign) {
  // Sign, up to 309 digits before the point, the point and the decimals.
  char digits[2 + 309 + 1 + 64];
  const int precision = std::clamp(decimals, 0, 64);
  char* start = digits + 1;
  const auto [end, error] =
      std::to_chars(start, std::end(digits), value, std::chars_format::fixed, precision);
  if (error != std::errc()) {
    return plusSign ? FormatText("%+*.*f", width, precision, value)
                    : FormatText("%*.*f", width, precision, value);
  }
  // digits keeps one byte free before start, so the plus sign goes in front without moving the
  // digits: 2.5 with two decimals becomes "+2.50".
  if (plusSign && *start != '-') *--start = '+';
  const std::size_t length = static_cast<std::size_t>(end - start);
  std::string text;
  if (width > 0 && length < static_cast<std::size_t>(width))
    text.assign(static_cast<std::size_t>(width) - length, ' ');
  text.append(start, length);
  return text;
}

}  // namespace platform
