// The attendance watchdog: process-wide guard values, the keep-alive step, the idle decision
// and the automatic clock-out, and the window waker. Each cycle is a function of its fields and
// an Env, so the threads run the real clocks and tests run virtual ones. The cycles and the guard
// values are in watchdog.cpp; the service calls they make (keep-alive, clock-out) in
// watchdog_calls.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "auto_clockout/auth.hpp"
#include "common/app_handle.hpp"
#include "common/result.hpp"

namespace auto_clockout {

extern std::atomic<bool> CLOCKED_IN;
extern std::atomic<std::uint64_t> GENERATION;
extern std::atomic<std::uint64_t> FLIP_AT_MONO_MS;
extern std::atomic<bool> SESSION_FOREIGN;
extern std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS;
extern std::atomic<bool> IDLE_CLOCKOUT_ENABLED;
extern std::atomic<bool> INACTIVE_TRACKING;
extern std::atomic<std::uint64_t> IDLE_THRESHOLD_SECS;
extern std::atomic<std::uint64_t> KEEPALIVE_SECS;
// The last "I'm Here" still in force (wall-clock ms, 0: none), wherever it was answered: the
// page's dialog, the page's notification or the waker's.
extern std::atomic<std::uint64_t> PRESENCE_AT_MS;
// Orders a clock-in against the watchdog's generation decisions.
extern std::mutex FLIP_LOCK;

inline constexpr std::uint64_t kCycleMs = 5'000;
inline constexpr std::uint64_t kGraceMs = 120'000;
inline constexpr std::uint64_t kGraceSecs = 120;

struct Env {
  std::function<std::uint64_t()> mono_ms;
  std::function<std::uint64_t()> wall_ms;
  std::function<std::uint64_t()> idle_seconds;
  std::function<void(std::uint64_t ms)> sleep_ms;
  std::function<bool(const std::string& event, const nlohmann::json& payload)> emit;
};

// The real clocks, the system idle reading, cycle_sleep and the application's events.
Env production_env(const pelmo::AppHandle& app);

// One period of sleep. While nobody is clocked in a cycle does nothing, so the threads stay
// parked until a clock-in (or at most longest_park) instead of waking every five seconds.
void cycle_sleep(std::chrono::microseconds period, std::chrono::microseconds longest_park = std::chrono::hours(1));

// The command bodies with the clock reading passed in.
void set_clock_status_at(bool clocked, std::uint64_t mono_ms);
void suppress_auto_clockout_until(std::uint64_t ms, std::uint64_t wall_ms);
void confirm_presence_at(std::uint64_t wall_ms);
// The answer that still holds warnings and the clock-out back at wall_ms: at most 10 minutes old,
// and no input seen since (as the page's dismissal hold).
std::optional<std::uint64_t> presence_in_force(std::uint64_t wall_ms);
// Every guard value and the sign-in context back to their start values.
void reset_guard_state();

struct KeepaliveAnswer {
  std::optional<bool> clocked_in;
  std::optional<bool> owned_elsewhere;
  std::uint64_t idle_seconds = 0;
};

struct Unauthorised {};

// One keep-alive request; unauthorised only for a 401.
std::variant<KeepaliveAnswer, Unauthorised, pelmo::Error> keepalive_call(const Snapshot& snapshot,
                                                                         const std::string& token, const Env& env);
// A keep-alive with the token refresh and one retry.
pelmo::Result<KeepaliveAnswer> send_keepalive(const Env& env);

struct Outcome {
  // KeptOpen: the service accepted the call but its policy keeps the session open.
  enum class Kind { Done, NoOpenSession, Aborted, NotOurs, KeptOpen, Error };
  Kind kind;
  std::string text;  // the source, the abort reason, the policy's word or the error text
};

// "/tasks/{id}/time-entries/stop" for a task key, its id one path segment.
std::string task_stop_path(std::string_view key);

// The irreversible step, re-checking presence and ownership before every call.
Outcome attempt_clockout(std::uint64_t generation, std::uint64_t threshold, const Env& env);

struct WatchdogFields {
  std::uint64_t seen_generation = 0;
  bool was_not_clocked_in = true;
  std::uint64_t next_keepalive_due_s = 0;
  bool server_closed_announced = false;
  std::uint64_t backoff_until_s = 0;
  const char* last_hold_reason = nullptr;  // always one of the fixed reason texts
  bool foreign_noticed = false;
  bool episode_handled = false;
};

// The fields as the thread starts them.
WatchdogFields start_watchdog_fields();
// Sleeps one period, then runs one decision.
void watchdog_cycle(WatchdogFields& fields, const Env& env);

// The waker's own notification: "Are you still there?" from the native side, for when the page
// shows no warning (hung, throttled) and the backstop is going to clock out.
inline constexpr const char* kIdleNoticeKey = "idle-warning";
inline constexpr const char* kImHereAction = "im-here";
// The page starts its own warning within one of its 5-second polls of the threshold.
inline constexpr std::uint64_t kPageWarningGraceSecs = 10;
inline constexpr std::uint64_t kNoticeUpdateSecs = 10;
// An answer holds the clock-out as long as the page holds its warnings after it: 10 minutes, or
// until the user is active (idle below 5 s).
inline constexpr std::uint64_t kPresenceHoldMs = 600'000;
inline constexpr std::uint64_t kActiveBelowSecs = 5;

struct WakerFields {
  bool woken = false;             // brought forward in this idle stretch
  bool notice_shown = false;      // the native notification is up
  std::uint64_t notice_idle = 0;  // the idle reading its text was written at
};

// The notification's text at an idle reading: the threshold and the time left before the
// backstop clocks out.
std::string idle_notice_body(std::uint64_t idle, std::uint64_t threshold);

// Sleeps one period, then brings the window forward once per idle stretch at the threshold, and
// tells the user by a desktop notification when nobody else does.
void waker_cycle(WakerFields& fields, const Env& env, const pelmo::AppHandle& app);

}  // namespace auto_clockout
