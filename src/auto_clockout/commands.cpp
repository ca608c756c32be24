// The commands of the attendance guard and the two threads.
#include <algorithm>
#include <system_error>
#include <thread>

#include "auto_clockout/auto_clockout.hpp"
#include "auto_clockout/watchdog.hpp"
#include "common/thread_name.hpp"
#include "common/time.hpp"
#include "file_log/file_log.hpp"

namespace auto_clockout {
namespace {

constexpr const char* kTarget = "app_lib::auto_clockout";

// Logs a change of a policy switch.
void store_switch(std::atomic<bool>& value, bool next, const char* on_text, const char* off_text) {
  if (value.exchange(next) != next) file_log::info(kTarget, "{}", next ? on_text : off_text);
}

template <class Loop>
pelmo::Result<void> start_thread(const char* name, Loop loop) {
  try {
    std::thread(std::move(loop)).detach();
    return {};
  } catch (const std::system_error& e) {
    return pelmo::fail(std::string("cannot start the ") + name + " thread: " + e.what());
  }
}

}  // namespace

void set_auth_context(AuthContextInput input) { detail::store_auth_context(std::move(input)); }

void set_active_task(std::optional<std::string> task_key) { detail::store_active_task(std::move(task_key)); }

void set_inactive_tracking(bool enabled, std::optional<std::uint64_t> keepalive_secs) {
  store_switch(INACTIVE_TRACKING, enabled, "[auto_clockout] break recording ON (idle clock-out unaffected)",
               "[auto_clockout] break recording OFF (idle clock-out unaffected)");
  if (keepalive_secs) KEEPALIVE_SECS.store(std::clamp<std::uint64_t>(*keepalive_secs, 60, 900));
}

void set_clock_status(bool clocked) { set_clock_status_at(clocked, pelmo::mono_ms()); }

void set_idle_threshold(std::uint64_t seconds) {
  if (seconds == 0) return;
  IDLE_THRESHOLD_SECS.store(seconds);
  file_log::info("app_lib", "Idle threshold set to {}s", seconds);
}

void set_idle_clockout_enabled(bool enabled) {
  store_switch(IDLE_CLOCKOUT_ENABLED, enabled, "[auto_clockout] idle clock-out ENABLED by policy",
               "[auto_clockout] idle clock-out DISABLED by policy");
}

void set_session_foreign(bool foreign) {
  store_switch(SESSION_FOREIGN, foreign,
               "[auto_clockout] session owned by another device — idle clock-out paused (renderer)",
               "[auto_clockout] session owned by this device (renderer)");
}

void suppress_auto_clockout(std::uint64_t ms) { suppress_auto_clockout_until(ms, pelmo::now_ms()); }

void confirm_presence() { confirm_presence_at(pelmo::now_ms()); }

std::optional<std::uint64_t> presence_confirmed_at() { return presence_in_force(pelmo::now_ms()); }

bool clocked_in() { return CLOCKED_IN.load(); }

pelmo::Result<void> start_attendance_watchdog(pelmo::AppHandle app) {
  return start_thread("attendance watchdog", [app = std::move(app)] {
    pelmo::name_this_thread("pelmo-watchdog");
    Env env = production_env(app);
    WatchdogFields fields = start_watchdog_fields();
    for (;;) watchdog_cycle(fields, env);
  });
}

pelmo::Result<void> start_idle_watchdog(pelmo::AppHandle app) {
  return start_thread("window waker", [app = std::move(app)] {
    pelmo::name_this_thread("pelmo-waker");
    Env env = production_env(app);
    WakerFields fields;
    for (;;) waker_cycle(fields, env, app);
  });
}

}  // namespace auto_clockout
