// The points table's slot texts: every value comes back bit for bit, and a damaged text is
// refused instead of read as something else.
#include "results/sql_store.h"

#include <cmath>
#include <limits>

#include "gtest/gtest.h"

namespace results {
namespace {

TEST(SlotTexts, GiveBackEverySettingExactly) {
  const double tricky[] = {0.0,
                           -0.0,
                           0.1 + 0.2,
                           -99999.0,
                           1e-310,  // subnormal
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  std::vector<SettingResult> settings;
  for (std::size_t i = 0; i < std::size(tricky); ++i) {
    settings.push_back({tricky[i], (i & 1) != 0, (i & 2) != 0, (i & 4) != 0});
  }
  settings.push_back({std::nullopt, false, true, false});
  settings.push_back({std::nan(""), true, true, true});

  std::vector<SettingResult> read;
  ASSERT_TRUE(SettingsFromText(SlotValuesText(settings), VerdictsText(settings), &read));
  ASSERT_EQ(read.size(), settings.size());
  for (std::size_t i = 0; i + 1 < settings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i], settings[i]);
    if (read[i].value) {
      EXPECT_EQ(std::signbit(*read[i].value), std::signbit(*settings[i].value));
    }
  }
  ASSERT_TRUE(read.back().value.has_value());
  EXPECT_TRUE(std::isnan(*read.back().value));

  ASSERT_TRUE(SettingsFromText("", "", &read));
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(SettingsFromText("", "0", &read));  // one slot holding the missing mark
  EXPECT_EQ(read, (std::vector<SettingResult>{{std::nullopt, false, false, false}}));
}

TEST(SlotTexts, RefuseWhatTheyCannotHaveWritten) {
  const struct {
    const char* values;
    const char* verdicts;
  } cases[] = {
      {"1.5;2.5", "7"},    // more values than verdicts
      {"1.5", "77"},       // fewer
      {"1.5;", "7"},       // a field left over
      {"1.5;2.5", "78"},   // no verdict digit
      {"1.5;2.5", "7a"},   // no verdict digit
      {"1,5;2.5", "77"},   // a decimal comma
      {"1.5x;2.5", "77"},  // rubbish after a number
      {" 1.5;2.5", "77"},  // a blank
      {"one;2.5", "77"},   // no number
      {"1.5", ""},         // values without slots
      {"1e999;2", "77"},   // beyond a double
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.values) + " | " + c.verdicts);
    std::vector<SettingResult> read;
    EXPECT_FALSE(SettingsFromText(c.values, c.verdicts, &read));
  }
}

}  // namespace
}  // namespace results
