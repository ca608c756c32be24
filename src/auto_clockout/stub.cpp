// Placeholder until the attendance guard lands: stores nothing, starts idle threads.
#include "auto_clockout/auto_clockout.hpp"

namespace auto_clockout {
void set_auth_context(AuthContextInput) {}
void set_active_task(std::optional<std::string>) {}
void set_inactive_tracking(bool, std::optional<std::uint64_t>) {}
void set_clock_status(bool) {}
void set_idle_threshold(std::uint64_t) {}
void set_idle_clockout_enabled(bool) {}
void set_session_foreign(bool) {}
void suppress_auto_clockout(std::uint64_t) {}
void confirm_presence() {}
pelmo::Result<void> start_attendance_watchdog(pelmo::AppHandle) { return {}; }
pelmo::Result<void> start_idle_watchdog(pelmo::AppHandle) { return {}; }
}  // namespace auto_clockout
