/*
 * Reads typed values out of SqlValue cells, and shortens a statement to its first words for error
 * texts. The integer and number readers accept either numeric alternative, and NULL or text gives
 * the caller's default.
 */
#include "results/database.h"

#include <cctype>

namespace results {

std::int64_t IntegerOf(const SqlValue& value, std::int64_t absent) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  // A double is truncated toward zero, so 2.9 reads as 2.
  if (const auto* number = std::get_if<double>(&value)) return static_cast<std::int64_t>(*number);
  return absent;
}

double NumberOf(const SqlValue& value, double absent) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return absent;
}

std::string TextOf(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

bool IsNull(const SqlValue& value) { return std::holds_alternative<std::monostate>(value); }

std::string StatementName(const std::string& sql) {
  // Up to the third word: "INSERT INTO points", "SELECT id, start_time,".
  std::string name;
  int words = 0;
  bool inWord = false;
  for (char c : sql) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    // A word is counted when a blank ends it, and the third such blank stops the name.
    if (blank && inWord && ++words == 3) break;
    inWord = !blank;
    // Blanks collapse to one space and leading ones are dropped, so "  INSERT\n INTO points (x)"
    // gives "INSERT INTO points".
    if (!blank || (!name.empty() && name.back() != ' ')) name += blank ? ' ' : c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace results
