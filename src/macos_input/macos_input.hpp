// The system idle reading: whole seconds since the last input event of any kind.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace macos_input {

// The one conversion every native consumer uses: NaN, infinite, zero or negative → 0,
// fractions cut, values past the unsigned 64-bit range saturate.
std::uint64_t idle_seconds_from(double seconds);

// The current idle reading (0 when the system gives no answer).
std::uint64_t get_idle_time();

// {"idleSeconds", "hookState", "genuineSeen"}
nlohmann::ordered_json get_idle_state();

}  // namespace macos_input
