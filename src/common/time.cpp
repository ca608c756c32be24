#include "common/time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace pelmo {

std::uint64_t mono_ms() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point origin = clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - origin);
  return static_cast<std::uint64_t>(elapsed.count());
}

std::uint64_t now_ms() {
  auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::string iso8601_utc(std::uint64_t ms) {
  const std::uint64_t day_ms = 86'400'000;
  std::uint64_t days = ms / day_ms;
  std::uint64_t rem = ms % day_ms;

  // Civil from days, with 400-year eras and the year starting in March.
  std::uint64_t z = days + 719'468;
  std::uint64_t era = z / 146'097;
  std::uint64_t doe = z - era * 146'097;
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t year = yoe + era * 400;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, rem / 3'600'000, rem / 60'000 % 60,
                     rem / 1000 % 60, rem % 1000);
}

}  // namespace pelmo
