/*
 * Checks number conversions in two directions: text to optional values, where an empty result
 * means the whole text was refused, and doubles to unsigned or JSON values, where a figure that
 * does not fit becomes a bound or null. The cases share no state.
 */
#include "system_monitor/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto::sysmon {
namespace {

TEST(SysmonNumbers, ParseNumberReadsDecimalsAndTheWordsOnly) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // White space at the ends is trimmed, the no-break and ideographic spaces included, but a blank
  // between digits refuses the text.
  const Case cases[] = {
      {" 42 ", 42},   {"1e3", 1000},   {".5", 0.5},        {"5.", 5},          {"+2", 2},
      {"-0.5e-1", -0.05}, {"INF", inf}, {"-Infinity", -inf}, {"\u00a042\u3000", 42},
      {"[N/A]", {}},  {"0x10", {}},    {"1,000", {}},      {"", {}},           {".", {}},
      {"e5", {}},     {"1e", {}},      {"nan(1)", {}},     {"1 2", {}},        {"1..2", {}},
      {"+-1", {}},    {"infinit", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.want) << c.text;
  }
  // NaN compares unequal to itself, so it cannot be a row of the table above.
  auto nan = parse_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(SysmonNumbers, ParseU32TakesAPlusAndDigitsUpToTheMaximum) {
  EXPECT_EQ(parse_u32("007"), 7u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"4294967296", "99999999999999999999", "-1", "+", "", " 7", "7 ", "0x7"})
    EXPECT_EQ(parse_u32(bad), std::nullopt) << bad;
}

TEST(SysmonNumbers, RatesSaturateInsteadOfWrapping) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_u64(499.99), 499u);
  EXPECT_EQ(saturating_u64(-3), 0u);
  EXPECT_EQ(saturating_u64(std::nan("")), 0u);
  EXPECT_EQ(saturating_u64(inf), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_u64(1.9e19), std::numeric_limits<uint64_t>::max());
  // This is 2^64 - 2048, the largest double below 2^64, so it must convert exactly instead of
  // saturating.
  EXPECT_EQ(saturating_u64(18446744073709549568.0), 18446744073709549568ull);
  EXPECT_EQ(finite_or_null(inf), Json(nullptr));
  EXPECT_EQ(finite_or_null(1.5), Json(1.5));
}

}  // namespace
}  // namespace velto::sysmon
