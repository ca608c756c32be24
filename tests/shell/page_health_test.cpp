#include "shell/page_health.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::page_health::may_reload_after_end;

constexpr std::int64_t kMinute = 60 * 1000;

TEST(PageHealth, MoreThanThreeEndsWithinTenMinutesStopTheReloading) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ends;  // in minutes
    bool last_may_reload;
  } cases[] = {
      {"one", {0}, true},
      {"three at once", {0, 0, 0}, true},
      {"the fourth within ten minutes", {0, 3, 6, 9}, false},
      {"the first has aged out", {0, 4, 8, 10}, true},
      {"spread over a day", {0, 20, 40, 60, 80, 100}, true},
      {"a loop after a quiet hour", {0, 60, 60, 60, 60}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<std::int64_t> ends;
    bool verdict = true;
    for (auto minute : c.ends) verdict = may_reload_after_end(ends, minute * kMinute);
    EXPECT_EQ(verdict, c.last_may_reload);
  }
}

TEST(PageHealth, GivingUpIsNotForEver) {
  std::deque<std::int64_t> ends;
  for (int i = 0; i < 4; ++i) may_reload_after_end(ends, i * kMinute);
  EXPECT_FALSE(may_reload_after_end(ends, 5 * kMinute));
  // Ten quiet minutes after the last ends, one more end is forgiven again.
  EXPECT_TRUE(may_reload_after_end(ends, 16 * kMinute));
}

}  // namespace
