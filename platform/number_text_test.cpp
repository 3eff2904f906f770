#include "platform/number_text.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct NumberCase {
  const char* text;
  double value;
};

constexpr NumberCase kNumbers[] = {
    {"1e9", 1e9},       {"-5", -5.0}, {"25", 25.0}, {"-33.5", -33.5}, {" 7.25", 7.25},
    {"12abc", 12.0},    {"abc", 0.0}, {"", 0.0},    {"0,5", 0.0},     {"+3", 3.0},
    {"1.5e-3", 1.5e-3}, {".5", 0.5},  {"-", 0.0},
};

void ExpectCNumbers() {
  for (const NumberCase& c : kNumbers) EXPECT_EQ(TextToDouble(c.text), c.value) << c.text;
  EXPECT_EQ(TextToDouble(nullptr), 0.0);
  EXPECT_EQ(FormatText("%.3f", -20.0), "-20.000");
  EXPECT_EQ(FormatText("%s %.0f", "FREQ", 1.5e9), "FREQ 1500000000");
  EXPECT_EQ(FormatText("%.2f MHz", 2999.5), "2999.50 MHz");
}

TEST(NumberText, ReadsAndWritesNumbersAsTheCLibraryDoes) { ExpectCNumbers(); }

// Texts of every length come out whole: the short ones are formatted once into a buffer of 256
// characters, longer ones again at their length.
TEST(NumberText, FormatsTextsLongerThanItsBuffer) {
  for (const std::size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 4000u}) {
    const std::string word(length, 'x');
    EXPECT_EQ(FormatText("%s", word.c_str()), word) << length;
    EXPECT_EQ(FormatText("%s|%.1f", word.c_str(), 2.25), word + "|2.2") << length;
  }
}

// FixedText writes what printf writes, for the values that are hard to round (halves that lie
// exactly on a binary fraction, or just beside it), signs, zeros of both signs, the very large,
// the very small, and those that are no number, at every width and sign flag the program uses.
TEST(NumberText, FixedTextWritesWhatPrintfWrites) {
  const double values[] = {0.0,
                           -0.0,
                           0.125,
                           0.375,
                           -0.125,
                           2.5,
                           3.5,
                           0.005,
                           1.005,
                           -1.005,
                           2999.95,
                           1.5e9,
                           -33.456789,
                           9.9999999,
                           1e-7,
                           -1e-7,
                           123456789.987654321,
                           1e300,
                           -1.7976931348623157e308,
                           4.9e-324,
                           -999.0,
                           std::nextafter(0.125, 1.0),
                           std::nextafter(0.125, 0.0),
                           HUGE_VAL,
                           -HUGE_VAL,
                           std::nan("")};
  const struct {
    int decimals;
    int width;
    bool plusSign;
    const char* format;
  } formats[] = {
      {0, 0, false, "%.0f"},  {1, 0, false, "%.1f"},  {2, 0, false, "%.2f"},
      {3, 0, false, "%.3f"},  {6, 0, false, "%.6f"},  {2, 2, true, "%+2.2f"},
      {2, 6, true, "%+6.2f"}, {1, 7, false, "%7.1f"}, {20, 0, false, "%.20f"},
  };
  for (const auto& f : formats) {
    for (const double value : values) {
      char expected[512];
      std::snprintf(expected, sizeof expected, f.format, value);
      EXPECT_EQ(FixedText(value, f.decimals, f.width, f.plusSign), expected)
          << f.format << " of " << value;
    }
  }
}

// The calling thread in a German locale (a decimal comma) while the object lives.
class GermanLocale {
 public:
#if defined(_WIN32)
  GermanLocale() : previousMode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    ok_ = setlocale(LC_ALL, "German_Germany.1252") != nullptr;
  }
  ~GermanLocale() {
    setlocale(LC_ALL, "C");
    _configthreadlocale(previousMode_);
  }
#else
  GermanLocale() : german_(newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0))) {
    ok_ = german_ != static_cast<locale_t>(0);
    if (ok_) previous_ = uselocale(german_);
  }
  ~GermanLocale() {
    if (!ok_) return;
    uselocale(previous_);
    freelocale(german_);
  }
#endif
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#if defined(_WIN32)
  int previousMode_;
#else
  locale_t german_;
  locale_t previous_ = static_cast<locale_t>(0);
#endif
};

// A GUI toolkit switches the process to the user's locale; numbers on the bus and in files must
// keep the full stop.
TEST(NumberText, IgnoresADecimalCommaLocale) {
  GermanLocale german;
  if (!german.ok()) {
    GTEST_SKIP() << "no German locale here (scripts/test.sh generates de_DE.UTF-8)";
  }
  char check[16];
  snprintf(check, sizeof check, "%.1f", 0.5);
  EXPECT_STREQ(check, "0,5") << "the test locale must use a decimal comma";
  ExpectCNumbers();
}

TEST(NumberText, TellsWhereTheNumberEnds) {
  const char* text = "12.5;7";
  const char* end = nullptr;
  EXPECT_EQ(TextToDouble(text, &end), 12.5);
  EXPECT_EQ(end, text + 4);
  EXPECT_EQ(TextToDouble(";7", &end), 0.0);
  EXPECT_STREQ(end, ";7");
}

// An instrument that answers "NaN" or "inf" has given no usable value; read as 0 (as Windows'
// own C library would), it would pass every limit.
TEST(NumberText, ReadsInfinitiesAndNaNAsC99Does) {
  const struct {
    const char* text;
    double value;  // NaN: any NaN
    std::size_t length;
  } cases[] = {
      {"inf", HUGE_VAL, 3},      {"-INF;", -HUGE_VAL, 4}, {" Infinity", HUGE_VAL, 9},
      {"+infinit", HUGE_VAL, 4}, {"NaN", NAN, 3},         {"-nan(ind)x", NAN, 9},
      {"nan(", NAN, 3},          {"info", HUGE_VAL, 3},   {"in", 0.0, 0},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    const double value = TextToDouble(c.text, &end);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << c.text;
    } else {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.length) << c.text;
  }
}

TEST(NumberText, ClampsIntegersInsteadOfOverflowing) {
  EXPECT_EQ(TextToInt("28"), 28);
  EXPECT_EQ(TextToInt(""), 0);
  EXPECT_EQ(TextToInt("12x"), 12);
  EXPECT_EQ(TextToInt("99999999999999999999"), 2147483647);
  EXPECT_EQ(TextToInt("-99999999999999999999"), -2147483647 - 1);
}

}  // namespace
}  // namespace platform
