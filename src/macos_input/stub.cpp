// Placeholder until the idle reading lands: answers no idle time.
#include "macos_input/macos_input.hpp"

namespace macos_input {
std::uint64_t idle_seconds_from(double) { return 0; }
std::uint64_t get_idle_time() { return 0; }
nlohmann::json get_idle_state() { return {{"idleSeconds", 0}, {"hookState", "healthy"}, {"genuineSeen", true}}; }
}  // namespace macos_input
