/*
 * Splits SCPI program messages and reads their parts. SplitRawUnits cuts a message at semicolons
 * outside quotes, and SplitMessage turns each piece into a header, a query flag and argument text.
 * HeaderMatches compares a header with a pattern written in long/short form with optional
 * bracketed nodes. Both are split into fixed arrays of at most kMostNodes nodes and matched
 * recursively, with each optional node first tried as absent. The Parse functions each read one
 * argument: a number with an optional unit suffix, an ON/OFF boolean or a quoted string.
 */
#include "sim/scpi_parser.h"

#include <array>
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

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Mnemonics are ASCII: compared without the locale's case rules.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// "FREQuency" matches FREQ and FREQUENCY.
bool NodeMatches(std::string_view mnemonic, std::string_view node) {
  // capitals counts the leading upper-case letters. For "FREQuency" it is 4, so "freq" and
  // "frequency" match, but "FREQU" matches neither form.
  std::size_t capitals = 0;
  while (capitals < mnemonic.size() && mnemonic[capitals] >= 'A' && mnemonic[capitals] <= 'Z') {
    ++capitals;
  }
  return EqualsIgnoringCase(node, mnemonic) ||
         EqualsIgnoringCase(node, mnemonic.substr(0, capitals));
}

// A header is matched against every pattern the instrument knows, message after message: its
// nodes are kept in fixed arrays rather than allocated.
constexpr std::size_t kMostNodes = 16;

struct PatternNode {
  std::string_view mnemonic;
  bool optional = false;
};

struct PatternNodes {
  std::array<PatternNode, kMostNodes> nodes;
  std::size_t count = 0;
};

struct HeaderNodes {
  std::array<std::string_view, kMostNodes> nodes;
  std::size_t count = 0;
};

bool StartsOptionalNode(std::string_view text, std::size_t at) {
  // True at "[:", where an optional node whose colon sits inside the brackets begins; at + 1 <
  // size keeps the read in range.
  return at + 1 < text.size() && text[at] == '[' && text[at + 1] == ':';
}

// The pattern's nodes: "FREQuency[:CW]" is written with the colon inside the brackets, and its
// nodes are FREQuency and the optional CW, as are those of "[SENSe]:FREQuency" SENSe and
// FREQuency. False when the pattern has more nodes than kMostNodes.
bool SplitPattern(std::string_view pattern, PatternNodes* out) {
  std::size_t start = 0;
  for (;;) {
    if (out->count == kMostNodes) return false;
    // For "[SENSe]:FREQuency[:CW]", the cuts fall at the ':' (start moves past it), at the "[:"
    // (start stays on the '[') and at the end. The nodes are SENSe optional, FREQuency, and CW
    // optional.
    std::size_t end = StartsOptionalNode(pattern, start) ? start + 2 : start;
    while (end < pattern.size() && pattern[end] != ':' && !StartsOptionalNode(pattern, end)) ++end;
    const std::string_view node = pattern.substr(start, end - start);
    // "[:CW]" or "[SENSe]": the brackets' content; the colon inside them only separates.
    const std::size_t open = StartsOptionalNode(node, 0) ? 2 : 1;
    PatternNode& made = out->nodes[out->count++];
    // Requires at least one character between the brackets, so "[]" stays a plain node.
    made.optional = node.size() > open + 1 && node.front() == '[' && node.back() == ']';
    made.mnemonic = made.optional ? node.substr(open, node.size() - open - 1) : node;
    if (end == pattern.size()) return true;
    start = pattern[end] == ':' ? end + 1 : end;
  }
}

// False when the header has more nodes than any pattern may have.
bool SplitHeader(std::string_view header, HeaderNodes* out) {
  for (;;) {
    if (out->count == kMostNodes) return false;
    const std::size_t colon = header.find(':');
    // Every ':' separates, so "SENS:FREQ" gives two nodes and a trailing ':' gives an empty last
    // node.
    out->nodes[out->count++] = header.substr(0, colon);
    if (colon == std::string_view::npos) return true;
    header.remove_prefix(colon + 1);
  }
}

bool NodesMatch(const PatternNodes& pattern, std::size_t p, const HeaderNodes& header,
                std::size_t h) {
  // Once all pattern nodes are used, the match holds only if every header node was used as well.
  if (p == pattern.count) return h == header.count;
  const PatternNode& node = pattern.nodes[p];
  // For example, "FREQ" against "[SENSe]:FREQuency[:CW]" skips SENSe, matches FREQuency and skips
  // CW, ending with both counts used up.
  if (node.optional && NodesMatch(pattern, p + 1, header, h)) return true;
  return h < header.count && NodeMatches(node.mnemonic, header.nodes[h]) &&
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
  // The sign is taken here and a second sign refused. from_chars would itself accept '-', so "--5"
  // would otherwise read as 5, and it does not accept '+'.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which isfinite refuses.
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
  // Otherwise the whole rest must equal one suffix, ignoring case. "1.5 GHz" gives 1.5e9 and "5 V"
  // gives nullopt, and ParseNumber, with no suffixes, refuses any trailing text.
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
  // The views point into message. A ';' inside quotes does not split, so "SYST:PASS 'a;b';*OPC?"
  // gives two units.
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
  // The last piece is pushed even when empty, so "A;" gives "A" and "", and SplitMessage drops the
  // empty one.
  units.push_back(message.substr(start));
  return units;
}

std::vector<ProgramUnit> SplitMessage(std::string_view message) {
  std::vector<ProgramUnit> units;
  for (std::string_view text : SplitRawUnits(message)) {
    text = Trim(text);
    // A leading ':' is dropped, so ":FREQ" and "FREQ" give the same header.
    if (!text.empty() && text.front() == ':') text.remove_prefix(1);
    if (text.empty()) continue;
    // The header ends at the first blank. ":FREQ? " gives header "FREQ", query true and no
    // arguments, while "FREQ 1 GHz" gives arguments "1 GHz".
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
  // A '*' pattern is compared whole, with no short form or nodes, and a '*' header never matches a
  // node pattern.
  if (!pattern.empty() && pattern.front() == '*') return EqualsIgnoringCase(pattern, header);
  if (header.empty() || header.front() == '*') return false;
  PatternNodes patternNodes;
  HeaderNodes headerNodes;
  // A pattern or header with more than kMostNodes nodes never matches.
  return SplitPattern(pattern, &patternNodes) && SplitHeader(header, &headerNodes) &&
         NodesMatch(patternNodes, 0, headerNodes, 0);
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
  // Only ON and OFF ignore case. The numeric forms must be exactly "1" or "0", so "1.0" is
  // refused.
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
  // The loop runs between the outer quotes, so 'it''s' gives it's. The other quote kind needs no
  // doubling: "a'b" gives a'b.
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
