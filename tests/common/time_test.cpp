#include "common/time.hpp"

#include <gtest/gtest.h>

namespace {

struct StampCase {
  std::uint64_t ms;
  const char* text;
};

TEST(Iso8601Utc, CivilDatesAcrossLeapRules) {
  const StampCase cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {946684799999, "1999-12-31T23:59:59.999Z"},
      {946684800000, "2000-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},  // 2000 is a leap year (divisible by 400)
      {3981357296789, "2096-02-29T12:34:56.789Z"},
      {4107542399999, "2100-02-28T23:59:59.999Z"},  // 2100 is not (divisible by 100)
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::iso8601_utc(c.ms), c.text) << c.ms;
}

TEST(Clocks, MonotonicNeverGoesBackAndWallIsAfterTheEpoch) {
  auto a = pelmo::mono_ms();
  auto b = pelmo::mono_ms();
  EXPECT_LE(a, b);
  EXPECT_GT(pelmo::now_ms(), 1'700'000'000'000u);  // later than 2023
}

}  // namespace
