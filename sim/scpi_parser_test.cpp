/*
 * Tests the SCPI parser through its public functions: splitting a message with quotes, blanks and
 * empty units, matching headers against patterns with optional nodes, and the number, boolean and
 * quoted-string parsers, including inputs they must refuse.
 */
#include "sim/scpi_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sim::scpi {
namespace {

// A quoted ';' must not split a unit: a service function's argument may hold anything.
TEST(ScpiParserTest, SplitsUnitsOutsideQuotesOnly) {
  // The message has six pieces at unquoted ';', and the empty one between ';;' is dropped, which
  // leaves five. The ':' before SOUR and the double blank before 1e9 are removed, and the line
  // feed goes with the last unit.
  const std::vector<ProgramUnit> units =
      SplitMessage("*ESE 60;*SRE 48;diag:serv:sfun? 'a;b' ; :SOUR:FREQ  1e9 ;;\"x;y\"\n");
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[0].header, "*ESE");
  EXPECT_EQ(units[0].arguments, "60");
  EXPECT_FALSE(units[0].query);
  EXPECT_EQ(units[2].header, "diag:serv:sfun");
  EXPECT_EQ(units[2].arguments, "'a;b'");
  EXPECT_TRUE(units[2].query);
  EXPECT_EQ(units[3].header, "SOUR:FREQ");
  EXPECT_EQ(units[3].arguments, "1e9");
  // A unit that is only a quoted string becomes a header with its quotes kept, and the ';' inside
  // it is not split.
  EXPECT_EQ(units[4].header, "\"x;y\"");
  // SplitRawUnits keeps blanks, quotes and arguments exactly as sent.
  EXPECT_EQ(SplitRawUnits("A 'x;y';B"), (std::vector<std::string_view>{"A 'x;y'", "B"}));
}

// The cases also fix what must fail: a trailing or doubled ':', a leading ':' (only SplitMessage
// strips it), a repeated node, a missing or extra '*', and headers with more nodes than the
// pattern.
TEST(ScpiParserTest, HeadersMatchLongAndShortFormsWithOptionalNodes) {
  const struct {
    const char* pattern;
    const char* header;
    bool matches;
  } cases[] = {
      {"[SOURce]:FREQuency[:CW]", "FREQ", true},
      {"[SOURce]:FREQuency[:CW]", "sour:freq:cw", true},
      {"[SOURce]:FREQuency[:CW]", "SOURCE:FREQUENCY", true},
      {"[SOURce]:FREQuency[:CW]", "FREQU", false},  // neither short nor long
      {"[SOURce]:FREQuency[:CW]", "FREQ:CW:CW", false},
      {"[SOURce]:POWer[:LEVel][:IMMediate][:AMPLitude]", "POW", true},
      {"[SOURce]:POWer[:LEVel][:IMMediate][:AMPLitude]", "SOUR:POW:AMPL", true},
      {"OUTPut[:STATe]", "OUTP:STAT", true},
      {"SYSTem:PASSword[:CENable]", "SYST:PASS", true},
      {"SYSTem:PASSword[:CENable]", "SYST:PASS:RESET", false},
      {"SYSTem:PASSword:RESet", "SYST:PASS:RESET", true},
      {"DIAGnostic:SERVice:SFUNction", "diag:serv:sfun", true},
      {"DIAGnostic:SERVice:SFUNction", "diag:serv", false},
      {"*RST", "*rst", true},
      {"*RST", "RST", false},
      {"RST", "*RST", false},
      {"FREQuency", "", false},
      {"INITiate[:IMMediate]", "init", true},
      {"INITiate[:IMMediate]", "INIT:IMM", true},
      {"INITiate[:IMMediate]", "INIT:", false},
      {"[SENSe]:FREQuency:CENTer", "SENS::FREQ:CENT", false},
      {"[SENSe]:FREQuency:CENTer", ":FREQ:CENT", false},
      // More nodes than any pattern has.
      {"FREQuency", "A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:FREQ", false},
      {"FREQuency", "FREQ:A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderMatches(c.pattern, c.header), c.matches) << c.pattern << " / " << c.header;
  }
}

TEST(ScpiParserTest, NumbersTakeOnlyTheirOwnSuffixes) {
  // Plain, suffixed and signed numbers. Suffixes scale by powers of 1000 and may stand apart from
  // the number, as in " 10 mhz ".
  EXPECT_EQ(ParseFrequency("1000000000"), 1e9);
  EXPECT_EQ(ParseFrequency("1GHz"), 1e9);
  EXPECT_EQ(ParseFrequency(" 10 mhz "), 1e7);
  EXPECT_EQ(ParseFrequency("2.5kHz"), 2500.0);
  EXPECT_EQ(ParseFrequency("+65833333"), 65833333.0);
  EXPECT_EQ(ParseLevel("-20.000"), -20.0);
  EXPECT_EQ(ParseLevel("-20dBm"), -20.0);
  EXPECT_EQ(ParseNumber("1.5e3"), 1500.0);
  // Refused: no number, trailing text, another quantity's suffix, doubled signs, an exponent
  // without digits, and hexadecimal.
  for (const char* bad : {"", "GHz", "1 GHz x", "1dBm", "--5", "+-5", "1e", "nan?", "0x10"}) {
    EXPECT_EQ(ParseFrequency(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseLevel("1GHz"), std::nullopt);
  EXPECT_EQ(ParseNumber("5MHz"), std::nullopt);
}

TEST(ScpiParserTest, BooleansAndQuotedStrings) {
  EXPECT_EQ(ParseBoolean("on"), true);
  EXPECT_EQ(ParseBoolean("OFF"), false);
  EXPECT_EQ(ParseBoolean("1"), true);
  EXPECT_EQ(ParseBoolean("2"), std::nullopt);
  EXPECT_EQ(ParseQuotedString("'3.0.4.22006.1'"), "3.0.4.22006.1");
  // Only the kind of quote that encloses the string is undoubled: two single quotes inside double
  // quotes stay two, while inside single quotes they stand for one.
  EXPECT_EQ(ParseQuotedString("\"it''s\""), "it''s");
  EXPECT_EQ(ParseQuotedString("'it''s'"), "it's");
  // Also refused: an unclosed quote, an unquoted word, a stray quote inside, two strings, and
  // quotes of different kinds.
  for (const char* bad : {"", "'", "'open", "plain", "'a'b'", "'a' 'b'", "'mixed\""}) {
    EXPECT_EQ(ParseQuotedString(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace sim::scpi
