#include "macos_input/macos_input.hpp"

#include <cmath>
#include <limits>

#include "platform/idle.hpp"

namespace macos_input {

std::uint64_t idle_seconds_from(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // 2^64 is exactly representable; anything at or past it saturates.
  constexpr double limit = 18446744073709551616.0;
  if (seconds >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

std::uint64_t get_idle_time() { return idle_seconds_from(platform::system_idle_seconds().value_or(0.0)); }

nlohmann::ordered_json get_idle_state() {
  return {{"idleSeconds", get_idle_time()}, {"hookState", "healthy"}, {"genuineSeen", true}};
}

}  // namespace macos_input
