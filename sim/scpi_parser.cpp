#include "sim/scpi_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace sim::scpi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> SplitNodes(std::string_view text) {
  std::vector<std::string_view> nodes;
  for (;;) {
    const std::size_t colon = text.find(':');
    nodes.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return nodes;
    text.remove_prefix(colon + 1);
  }
}

// "FREQuency" matches FREQ and FREQUENCY.
bool NodeMatches(std::string_view mnemonic, std::string_view node) {
  std::size_t capitals = 0;
  while (capitals < mnemonic.size() &&
         std::isupper(static_cast<unsigned char>(mnemonic[capitals]))) {
    ++capitals;
  }
  return EqualsIgnoringCase(node, mnemonic) ||
         EqualsIgnoringCase(node, mnemonic.substr(0, capitals));
}

bool NodesMatch(const std::vector<std::string_view>& pattern, std::size_t p,
                const std::vector<std::string_view>& header, std::size_t h) {
  if (p == pattern.size()) return h == header.size();
  std::string_view mnemonic = pattern[p];
  const bool optional = mnemonic.size() > 2 && mnemonic.front() == '[' && mnemonic.back() == ']';
  if (optional) {
    mnemonic = mnemonic.substr(1, mnemonic.size() - 2);
    if (NodesMatch(pattern, p + 1, header, h)) return true;
  }
  return h < header.size() && NodeMatches(mnemonic, header[h]) &&
         NodesMatch(pattern, p + 1, header, h + 1);
}

// The number at the start of the text and what follows it.
std::optional<std::pair<double, std::string_view>> LeadingNumber(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return std::pair{negative ? -value : value,
                   Trim(text.substr(static_cast<std::size_t>(end - text.data())))};
}

struct Suffix {
  std::string_view name;
  double factor;
};

std::optional<double> NumberWithSuffix(std::string_view text,
                                       std::initializer_list<Suffix> suffixes) {
  const auto number = LeadingNumber(text);
  if (!number) return std::nullopt;
  const auto& [value, rest] = *number;
  if (rest.empty()) return value;
  for (const Suffix& suffix : suffixes) {
    if (EqualsIgnoringCase(rest, suffix.name)) return value * suffix.factor;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> SplitRawUnits(std::string_view message) {
  std::vector<std::string_view> units;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: the same state
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      units.push_back(message.substr(start, i - start));
      start = i + 1;
    }
  }
  units.push_back(message.substr(start));
  return units;
}

std::vector<ProgramUnit> SplitMessage(std::string_view message) {
  std::vector<ProgramUnit> units;
  for (std::string_view text : SplitRawUnits(message)) {
    text = Trim(text);
    if (!text.empty() && text.front() == ':') text.remove_prefix(1);
    if (text.empty()) continue;
    std::size_t blank = 0;
    while (blank < text.size() && !IsBlank(text[blank])) ++blank;
    ProgramUnit unit;
    std::string_view header = text.substr(0, blank);
    if (!header.empty() && header.back() == '?') {
      unit.query = true;
      header.remove_suffix(1);
    }
    unit.header = header;
    unit.arguments = Trim(text.substr(blank));
    units.push_back(std::move(unit));
  }
  return units;
}

bool HeaderMatches(std::string_view pattern, std::string_view header) {
  if (!pattern.empty() && pattern.front() == '*') return EqualsIgnoringCase(pattern, header);
  if (header.empty() || header.front() == '*') return false;
  // "FREQuency[:CW]" is written with the colon inside the brackets: the node "[CW]".
  std::string nodes(pattern);
  for (std::size_t at = nodes.find("[:"); at != std::string::npos; at = nodes.find("[:", at + 2)) {
    nodes.replace(at, 2, ":[");
  }
  return NodesMatch(SplitNodes(nodes), 0, SplitNodes(header), 0);
}

std::optional<double> ParseFrequency(std::string_view text) {
  return NumberWithSuffix(text, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}});
}

std::optional<double> ParseLevel(std::string_view text) {
  return NumberWithSuffix(text, {{"DBM", 1.0}});
}

std::optional<double> ParseNumber(std::string_view text) { return NumberWithSuffix(text, {}); }

std::optional<bool> ParseBoolean(std::string_view text) {
  text = Trim(text);
  if (EqualsIgnoringCase(text, "ON") || text == "1") return true;
  if (EqualsIgnoringCase(text, "OFF") || text == "0") return false;
  return std::nullopt;
}

std::optional<std::string> ParseQuotedString(std::string_view text) {
  text = Trim(text);
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front()) {
    return std::nullopt;
  }
  const char quote = text.front();
  std::string value;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == quote) {
      // Inside, a quote stands only doubled.
      if (i + 2 >= text.size() || text[i + 1] != quote) return std::nullopt;
      ++i;
    }
    value += text[i];
  }
  return value;
}

}  // namespace sim::scpi
