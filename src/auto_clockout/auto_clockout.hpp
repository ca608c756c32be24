// The attendance guard: the native sign-in context, keep-alives and the idle watchdog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/app_handle.hpp"
#include "common/result.hpp"

namespace auto_clockout {

struct AuthContextInput {
  std::string api_base;
  std::string access_token;
  std::string refresh_token;
  std::string tenant_id;
  std::string app_version;
};

// The commands of the attendance guard; each returns nothing (null to the page).
void set_auth_context(AuthContextInput input);
void set_active_task(std::optional<std::string> task_key);
void set_inactive_tracking(bool enabled, std::optional<std::uint64_t> keepalive_secs);
void set_clock_status(bool clocked);
void set_idle_threshold(std::uint64_t seconds);
void set_idle_clockout_enabled(bool enabled);
void set_session_foreign(bool foreign);
void suppress_auto_clockout(std::uint64_t ms);
void confirm_presence();

// The attendance watchdog and the window waker; each starts one thread that runs for the life of
// the process. An error means the thread could not be created.
pelmo::Result<void> start_attendance_watchdog(pelmo::AppHandle app);
pelmo::Result<void> start_idle_watchdog(pelmo::AppHandle app);

}  // namespace auto_clockout
