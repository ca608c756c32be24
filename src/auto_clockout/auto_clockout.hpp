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
// Records "I'm Here": it holds the idle clock-out for 10 minutes unless input resumes.
void confirm_presence();
// The time (wall-clock ms) of the "I'm Here" still in force, for a page that starts later.
std::optional<std::uint64_t> presence_confirmed_at();

// The native view of the clock status.
bool clocked_in();
// The window closed while no page can ask: what the page's close does, from the context held
// here. Stops the running task (3 s at most), then clocks out by hand (4 s at most); an error
// text when the clock-out did not happen.
pelmo::Result<void> clock_out_on_close();

// The attendance watchdog and the window waker; each starts one thread that runs for the life of
// the process. An error means the thread could not be created.
pelmo::Result<void> start_attendance_watchdog(pelmo::AppHandle app);
pelmo::Result<void> start_idle_watchdog(pelmo::AppHandle app);

}  // namespace auto_clockout
