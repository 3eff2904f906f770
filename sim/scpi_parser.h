// Reading SCPI program messages as the simulated instruments receive them: a message split into its
// units, a unit's header matched against a header pattern in long or short form, and the
// parameters the instruments take (numbers with a unit suffix, booleans, quoted strings).
//
// Every header is taken from the root of the command tree: the instruments of the bench never
// receive a header that relies on the path of the unit before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::scpi {

// One unit of a message: "FREQ 1000000" or "*IDN?". Its texts point into the message, which
// must outlive it.
struct ProgramUnit {
  std::string_view header;     // as sent, without a leading ':' and without the '?'
  std::string_view arguments;  // the text after the header, blanks around it removed
  bool query = false;          // the header ended with '?'
};

// The units of a message as sent: split at ';' outside quotes, nothing removed.
std::vector<std::string_view> SplitRawUnits(std::string_view message);

// Splits a message at ';' outside quotes; the terminator (line feed, carriage return) and blanks
// around each unit are removed, empty units are dropped.
std::vector<ProgramUnit> SplitMessage(std::string_view message);

// Matches a header against a pattern such as "[SENSe]:FREQuency:CENTer" or "OUTPut[:STATe]":
// nodes separated by ':', a node in brackets is optional, and a node matches its short form (its
// capitals) or its long form, without regard to case. Common commands ("*RST") match only
// themselves, without regard to case.
bool HeaderMatches(std::string_view pattern, std::string_view header);

// Frequency in Hz: a number, optionally followed by HZ, KHZ, MHZ or GHZ (any case, blanks allowed
// between). Nothing for anything else, also for trailing text.
std::optional<double> ParseFrequency(std::string_view text);
// Level in dBm: a number, optionally followed by DBM.
std::optional<double> ParseLevel(std::string_view text);
// A plain number without suffix.
std::optional<double> ParseNumber(std::string_view text);
// ON, OFF, 1 or 0 (any case).
std::optional<bool> ParseBoolean(std::string_view text);
// A string in single or double quotes, doubled quotes inside standing for one. Nothing when the
// text is not exactly one quoted string.
std::optional<std::string> ParseQuotedString(std::string_view text);

}  // namespace sim::scpi
