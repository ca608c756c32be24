#include "auto_clockout/watchdog.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include "auto_clockout/watchdog_shared.hpp"
#include "common/time.hpp"
#include "file_log/file_log.hpp"
#include "macos_input/macos_input.hpp"

namespace auto_clockout {

std::atomic<bool> CLOCKED_IN{false};
std::atomic<std::uint64_t> GENERATION{0};
std::atomic<std::uint64_t> FLIP_AT_MONO_MS{0};
std::atomic<bool> SESSION_FOREIGN{false};
std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS{0};
std::atomic<bool> IDLE_CLOCKOUT_ENABLED{true};
std::atomic<bool> INACTIVE_TRACKING{false};
std::atomic<std::uint64_t> IDLE_THRESHOLD_SECS{600};
std::atomic<std::uint64_t> KEEPALIVE_SECS{300};
std::atomic<std::uint64_t> PRESENCE_AT_MS{0};
std::mutex FLIP_LOCK;

namespace {

constexpr const char* kTarget = "app_lib::auto_clockout";

std::mutex g_park_mutex;
std::condition_variable g_park;

void wake_parked() {
  { std::lock_guard lock(g_park_mutex); }  // a thread between its check and its wait sees the store
  g_park.notify_all();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Caller holds FLIP_LOCK.
std::uint64_t begin_generation(const char* hook, std::uint64_t mono_ms) {
  std::uint64_t generation = GENERATION.fetch_add(1) + 1;
  FLIP_AT_MONO_MS.store(mono_ms);
  file_log::info(kTarget, "[auto_clockout] clocked in — generation {} ({}); idle clock-out grace 120s", generation,
                 hook);
  return generation;
}

void clear_clocked_in_if(std::uint64_t generation) {
  std::lock_guard lock(FLIP_LOCK);
  if (GENERATION.load() == generation) CLOCKED_IN.store(false);
}

}  // namespace

const char* flag_text(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

void adopt_ownership(bool owned_elsewhere, const char* where) {
  if (SESSION_FOREIGN.exchange(owned_elsewhere) == owned_elsewhere) return;
  file_log::info(kTarget, "[auto_clockout] session {} ({})",
                 owned_elsewhere ? "owned by another device — idle clock-out paused" : "owned by this device", where);
}

void emit(const Env& env, const char* event, const nlohmann::json& payload) {
  if (env.emit) (void)env.emit(event, payload);  // a failed emission changes nothing
}

namespace {

void keepalive_step(WatchdogFields& fields, const Env& env) {
  if (env.mono_ms() / 1000 < fields.next_keepalive_due_s) return;
  auto answer = send_keepalive(env);
  std::uint64_t now_s = env.mono_ms() / 1000;
  if (!answer) {
    file_log::warn(kTarget, "[auto_clockout] keep-alive failed gen={}, retry in 60s: {}", fields.seen_generation,
                   answer.error());
    fields.next_keepalive_due_s = now_s + 60;
    return;
  }
  file_log::info(kTarget, "[auto_clockout] keep-alive ok gen={} idle={}s clockedIn={} ownedElsewhere={}",
                 fields.seen_generation, answer->idle_seconds, flag_text(answer->clocked_in),
                 flag_text(answer->owned_elsewhere));
  if (answer->owned_elsewhere) {
    bool owned_elsewhere = *answer->owned_elsewhere;
    adopt_ownership(owned_elsewhere, "keep-alive");
    bool noticed_before = fields.foreign_noticed;
    fields.foreign_noticed = noticed_before && owned_elsewhere;
    if (!owned_elsewhere && noticed_before) fields.episode_handled = false;
  }
  if (answer->clocked_in == false && !fields.server_closed_announced) {
    file_log::warn(kTarget, "[auto_clockout] server reports no open session (gen={}) — notifying renderer",
                   fields.seen_generation);
    emit(env, "system://server-closed", nlohmann::json::object());
    fields.server_closed_announced = true;
  }
  fields.next_keepalive_due_s = saturating_add(now_s, KEEPALIVE_SECS.load());
}

void hold(WatchdogFields& fields, const char* reason, bool log, std::uint64_t idle, std::uint64_t threshold) {
  if (log && (!fields.last_hold_reason || std::string_view(fields.last_hold_reason) != reason))
    file_log::info(kTarget, "[auto_clockout] idle {}s ≥ {}s but holding: {} (gen={})", idle, threshold, reason,
                   fields.seen_generation);
  fields.last_hold_reason = reason;
}

void act_on(const Outcome& outcome, WatchdogFields& fields, std::uint64_t generation, const Env& env) {
  switch (outcome.kind) {
    case Outcome::Kind::Error:
      file_log::warn(kTarget, "[auto_clockout] attempt failed, will retry: {}", outcome.text);
      fields.backoff_until_s = env.mono_ms() / 1000 + 30;
      fields.episode_handled = false;
      break;
    case Outcome::Kind::Done:
      clear_clocked_in_if(generation);
      fields.episode_handled = true;
      break;
    case Outcome::Kind::NoOpenSession:
      file_log::warn(kTarget, "[auto_clockout] server had no open session at idle clock-out (gen={}) — standing down",
                     generation);
      clear_clocked_in_if(generation);
      fields.episode_handled = true;
      if (!fields.server_closed_announced) {
        emit(env, "system://server-closed", nlohmann::json::object());
        fields.server_closed_announced = true;
      }
      break;
    case Outcome::Kind::Aborted:
      file_log::info(kTarget, "[auto_clockout] clock-out aborted at the last moment: {} (gen={})", outcome.text,
                     generation);
      fields.episode_handled = false;
      break;
    case Outcome::Kind::KeptOpen:
      file_log::info(kTarget, "[auto_clockout] idle clock-out kept open by policy ({}) — session stays open (gen={})",
                     outcome.text, generation);
      fields.episode_handled = true;
      break;
    case Outcome::Kind::NotOurs:
      if (!SESSION_FOREIGN.exchange(true))
        file_log::info(kTarget, "[auto_clockout] session owned by another device — idle clock-out paused ({})",
                       outcome.text);
      file_log::warn(
          kTarget,
          "[auto_clockout] idle clock-out not ours: SESSION_OWNED_BY_OTHER_DEVICE ({}, gen={}) — standing down",
          outcome.text, generation);
      emit(env, "system://session-foreign", nlohmann::json::object());
      fields.foreign_noticed = true;
      fields.episode_handled = true;
      break;
  }
}

}  // namespace

Env production_env(const pelmo::AppHandle& app) {
  Env env;
  env.mono_ms = [] { return pelmo::mono_ms(); };
  env.wall_ms = [] { return pelmo::now_ms(); };
  env.idle_seconds = [] { return macos_input::get_idle_time(); };
  env.sleep_ms = [](std::uint64_t ms) { cycle_sleep(std::chrono::milliseconds(ms)); };
  env.emit = app.emit;
  return env;
}

void cycle_sleep(std::chrono::microseconds period, std::chrono::microseconds longest_park) {
  {
    std::unique_lock lock(g_park_mutex);
    g_park.wait_for(lock, longest_park, [] { return CLOCKED_IN.load(); });
  }
  std::this_thread::sleep_for(period);
}

void set_clock_status_at(bool clocked, std::uint64_t mono_ms) {
  bool changed;
  {
    std::lock_guard lock(FLIP_LOCK);
    bool was = CLOCKED_IN.exchange(clocked);
    changed = was != clocked;
    if (clocked && !was) {
      begin_generation("set_clock_status", mono_ms);
      PRESENCE_AT_MS.store(0);  // an answer belongs to the session it was given in
    }
  }
  if (changed && clocked) wake_parked();
  if (changed)
    file_log::info("app_lib", "Clock status: {}", clocked ? "IN" : "OUT");
  else
    file_log::debug("app_lib", "Clock status (unchanged): {}", clocked ? "IN" : "OUT");
}

void suppress_auto_clockout_until(std::uint64_t ms, std::uint64_t wall_ms) {
  SUPPRESS_UNTIL_MS.store(saturating_add(wall_ms, ms));
}

void confirm_presence_at(std::uint64_t wall_ms) {
  PRESENCE_AT_MS.store(wall_ms == 0 ? 1 : wall_ms);
  file_log::info(
      kTarget,
      "[auto_clockout] presence confirmed with hook 'healthy' — idle clock-out held for {}s unless input resumes",
      kPresenceHoldMs / 1000);
}

std::optional<std::uint64_t> presence_in_force(std::uint64_t wall_ms) {
  std::uint64_t at = PRESENCE_AT_MS.load();
  if (at == 0 || wall_ms >= saturating_add(at, kPresenceHoldMs)) return std::nullopt;
  return at;
}

void reset_guard_state() {
  std::lock_guard lock(FLIP_LOCK);
  CLOCKED_IN = false;
  GENERATION = 0;
  FLIP_AT_MONO_MS = 0;
  SESSION_FOREIGN = false;
  SUPPRESS_UNTIL_MS = 0;
  IDLE_CLOCKOUT_ENABLED = true;
  INACTIVE_TRACKING = false;
  IDLE_THRESHOLD_SECS = 600;
  KEEPALIVE_SECS = 300;
  PRESENCE_AT_MS = 0;
  detail::clear_auth_context();
}

WatchdogFields start_watchdog_fields() {
  WatchdogFields fields;
  fields.seen_generation = GENERATION.load();
  return fields;
}

void watchdog_cycle(WatchdogFields& fields, const Env& env) {
  env.sleep_ms(kCycleMs);

  bool clocked;
  std::uint64_t generation;
  {
    std::lock_guard lock(FLIP_LOCK);
    clocked = CLOCKED_IN.load();
    generation = GENERATION.load();
    // A clock-in whose start this thread never saw: grace and schedule start from now.
    if (fields.was_not_clocked_in && clocked && generation == fields.seen_generation)
      generation = begin_generation("watchdog", env.mono_ms());
  }
  if (generation != fields.seen_generation) {
    fields = WatchdogFields{};
    fields.seen_generation = generation;
  }
  fields.was_not_clocked_in = !clocked;
  if (!clocked) {
    fields.foreign_noticed = false;
    fields.episode_handled = false;
    fields.last_hold_reason = nullptr;
    return;
  }

  keepalive_step(fields, env);

  std::uint64_t idle = env.idle_seconds();
  std::uint64_t threshold = saturating_add(IDLE_THRESHOLD_SECS.load(), kGraceSecs);
  std::uint64_t mono = env.mono_ms();
  std::uint64_t flip_at = FLIP_AT_MONO_MS.load();
  std::uint64_t since_start_ms = mono > flip_at ? mono - flip_at : 0;
  bool foreign = SESSION_FOREIGN.load();
  std::uint64_t wall = env.wall_ms();
  std::uint64_t suppress_until = SUPPRESS_UNTIL_MS.load();
  bool enabled = IDLE_CLOCKOUT_ENABLED.load();

  // Input after an answer ends its hold, as it ends the page's.
  if (idle < kActiveBelowSecs) PRESENCE_AT_MS.store(0);
  if (idle < 10) {
    fields.foreign_noticed = false;
    fields.episode_handled = false;
    fields.last_hold_reason = nullptr;
    return;
  }
  if (fields.episode_handled) return hold(fields, "already handled this idle episode", false, idle, threshold);
  if (idle < threshold) {
    fields.episode_handled = false;
    return hold(fields, "below threshold", false, idle, threshold);
  }
  const char* reason = nullptr;
  if (since_start_ms < kGraceMs)
    reason = "clock-in grace";
  else if (foreign)
    reason = "session owned by another device";
  else if (mono / 1000 < fields.backoff_until_s)
    reason = "backing off after a failed attempt";
  else if (!enabled)
    reason = "idle clock-out disabled by policy";
  else if (wall < suppress_until)
    reason = "idle warning on screen";
  else if (presence_in_force(wall))
    reason = "presence confirmed";
  if (reason) return hold(fields, reason, true, idle, threshold);

  Outcome outcome = attempt_clockout(generation, threshold, env);
  fields.last_hold_reason = nullptr;
  act_on(outcome, fields, generation, env);
}

std::string idle_notice_body(std::uint64_t idle, std::uint64_t threshold) {
  // Minutes as the page writes them: one decimal (rounded) where they are not whole.
  std::uint64_t whole = threshold / 60, tenth = ((threshold % 60) * 10 + 30) / 60;
  if (tenth == 10) whole += 1, tenth = 0;
  std::string minutes = tenth ? fmt::format("{}.{}", whole, tenth) : fmt::format("{}", whole);
  std::uint64_t clock_out_at = saturating_add(threshold, kGraceSecs);
  std::uint64_t left = clock_out_at > idle ? clock_out_at - idle : 0;
  return fmt::format("No system activity detected for {} minutes. You'll be automatically clocked out in: {} seconds",
                     minutes, left);
}

namespace {

void withdraw_notice(WakerFields& fields, const pelmo::AppHandle& app) {
  if (!fields.notice_shown) return;
  fields.notice_shown = false;
  if (app.withdraw) app.withdraw(kIdleNoticeKey);
}

// The page renews its hold every second while its own warning shows (and "I'm Here" holds it
// longer): then the page speaks for itself. Otherwise nobody is telling the user, and the
// backstop will act at the threshold plus 120 s.
void notice_step(WakerFields& fields, std::uint64_t idle, std::uint64_t threshold, const Env& env,
                 const pelmo::AppHandle& app) {
  std::uint64_t wall = env.wall_ms();
  bool held = wall < SUPPRESS_UNTIL_MS.load() || presence_in_force(wall);
  bool backstop_acts = IDLE_CLOCKOUT_ENABLED.load() && !SESSION_FOREIGN.load();
  if (held || !backstop_acts) return withdraw_notice(fields, app);
  if (idle < saturating_add(threshold, kPageWarningGraceSecs) || !app.notify) return;
  if (fields.notice_shown && idle < saturating_add(fields.notice_idle, kNoticeUpdateSecs)) return;
  if (!fields.notice_shown)
    file_log::info(kTarget,
                   "[idle_watchdog] idle {}s ≥ {}s and no warning on screen — telling the user by notification", idle,
                   threshold);
  pelmo::DesktopNotice notice;
  notice.title = "Are you still there?";
  notice.body = idle_notice_body(idle, threshold);
  notice.actions = {{kImHereAction, "I'm Here"}, {"open", "Open Pelmo HR"}};
  auto wall_ms = env.wall_ms;
  auto emit_event = env.emit;
  // On the main thread; the shell has raised the window already. The page, if one is there, holds
  // its warnings from the same answer; a page that comes later asks for it.
  notice.on_action = [wall_ms, emit_event](const std::string& action) {
    if (action != kImHereAction) return;
    std::uint64_t at = wall_ms();
    file_log::info(kTarget, "[idle_watchdog] \"I'm Here\" in the notification — idle clock-out held for {}s",
                   kPresenceHoldMs / 1000);
    confirm_presence_at(at);
    if (emit_event) (void)emit_event("system://presence-confirmed", {{"at", at}});
  };
  app.notify(kIdleNoticeKey, notice);
  fields.notice_shown = true;
  fields.notice_idle = idle;
}

}  // namespace

void waker_cycle(WakerFields& fields, const Env& env, const pelmo::AppHandle& app) {
  env.sleep_ms(kCycleMs);
  if (!CLOCKED_IN.load()) {
    fields.woken = false;
    return withdraw_notice(fields, app);
  }
  std::uint64_t idle = env.idle_seconds();
  if (idle < 30) {
    fields.woken = false;
    return withdraw_notice(fields, app);
  }
  std::uint64_t threshold = IDLE_THRESHOLD_SECS.load();
  if (idle < threshold) return withdraw_notice(fields, app);
  notice_step(fields, idle, threshold, env, app);
  if (fields.woken) return;
  if (!app.has_main_window || !app.has_main_window()) return;
  fields.woken = true;
  bool minimized = app.is_minimized ? app.is_minimized().value_or(false) : false;
  bool focused = app.is_focused ? app.is_focused().value_or(false) : false;
  if (!minimized && focused) return;
  file_log::info(kTarget, "[idle_watchdog] idle {}s ≥ {}s, window backgrounded — waking it", idle, threshold);
  if (app.unminimize) app.unminimize();
  if (app.show) app.show();
  if (app.focus) app.focus();
}

}  // namespace auto_clockout
