// The guard's commands and the window waker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "guard_fixture.hpp"

namespace guard_test {
namespace {

using namespace auto_clockout;

class CommandsTest : public GuardTest {};

TEST_F(CommandsTest, ClockStatusLogsChangesAndBeginsAGenerationOnClockIn) {
  set_clock_status_at(true, 1234);
  set_clock_status_at(true, 9999);
  EXPECT_EQ(GENERATION.load(), 1u);
  EXPECT_EQ(FLIP_AT_MONO_MS.load(), 1234u) << "a repeated clock-in does not restart the grace";
  set_clock_status_at(false, 20000);
  set_clock_status_at(false, 21000);
  set_clock_status_at(true, 30000);
  EXPECT_EQ(GENERATION.load(), 2u);
  EXPECT_EQ(FLIP_AT_MONO_MS.load(), 30000u);
  EXPECT_EQ(log_count("[app_lib] Clock status: IN"), 2u);
  EXPECT_EQ(log_count("[app_lib] Clock status: OUT"), 1u);
  EXPECT_EQ(log_count("unchanged"), 0u) << "debug lines are never written";
  EXPECT_EQ(log_count("[app_lib::auto_clockout] [auto_clockout] clocked in — generation 2 (set_clock_status); "
                      "idle clock-out grace 120s"),
            1u);
}

TEST_F(CommandsTest, IdleThresholdIgnoresZero) {
  set_idle_threshold(0);
  EXPECT_EQ(IDLE_THRESHOLD_SECS.load(), 600u);
  EXPECT_EQ(log_text(), "");
  set_idle_threshold(900);
  EXPECT_EQ(IDLE_THRESHOLD_SECS.load(), 900u);
  EXPECT_EQ(log_count("[app_lib] Idle threshold set to 900s"), 1u);
}

TEST_F(CommandsTest, PolicySwitchesLogOnlyChanges) {
  struct Case {
    std::function<void(bool)> command;
    std::atomic<bool>* value;
    bool start;
    std::string on, off;
  };
  std::vector<Case> cases = {
      {set_idle_clockout_enabled, &IDLE_CLOCKOUT_ENABLED, true, "[auto_clockout] idle clock-out ENABLED by policy",
       "[auto_clockout] idle clock-out DISABLED by policy"},
      {[](bool on) { set_inactive_tracking(on, std::nullopt); }, &INACTIVE_TRACKING, false,
       "[auto_clockout] break recording ON (idle clock-out unaffected)",
       "[auto_clockout] break recording OFF (idle clock-out unaffected)"},
      {set_session_foreign, &SESSION_FOREIGN, false,
       "[auto_clockout] session owned by another device — idle clock-out paused (renderer)",
       "[auto_clockout] session owned by this device (renderer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    EXPECT_EQ(c.value->load(), c.start);
    c.command(c.start);
    EXPECT_EQ(log_count(c.on) + log_count(c.off), 0u);
    c.command(!c.start);
    c.command(!c.start);
    c.command(c.start);
    EXPECT_EQ(c.value->load(), c.start);
    EXPECT_EQ(log_count(c.on), 1u);
    EXPECT_EQ(log_count(c.off), 1u);
  }
}

TEST_F(CommandsTest, SuppressHoldsUntilWallClockPlusMs) {
  suppress_auto_clockout_until(6000, 1'797'000'000'000);
  EXPECT_EQ(SUPPRESS_UNTIL_MS.load(), 1'797'000'006'000u);
  suppress_auto_clockout_until(UINT64_MAX, 5);
  EXPECT_EQ(SUPPRESS_UNTIL_MS.load(), UINT64_MAX);
}

struct WindowLog {
  bool exists = true;
  std::optional<bool> minimized = false;
  std::optional<bool> focused = false;
  std::vector<std::string> calls;

  pelmo::AppHandle handle() {
    pelmo::AppHandle app;
    app.has_main_window = [this] { return exists; };
    app.is_minimized = [this] { return minimized; };
    app.is_focused = [this] { return focused; };
    app.unminimize = [this] { calls.push_back("unminimize"); };
    app.show = [this] { calls.push_back("show"); };
    app.focus = [this] { calls.push_back("focus"); };
    return app;
  }
};

TEST_F(CommandsTest, WakerBringsABackgroundedWindowForwardOncePerIdleStretch) {
  struct Case {
    std::string name;
    bool clocked;
    std::uint64_t idle;
    WindowLog window;
    bool wakes;
  };
  std::vector<Case> cases = {
      {"minimised", true, 600, {true, true, false, {}}, true},
      {"shown without focus", true, 650, {true, false, false, {}}, true},
      {"queries fail", true, 600, {true, std::nullopt, std::nullopt, {}}, true},
      {"in front already", true, 600, {true, false, true, {}}, false},
      {"below the threshold", true, 599, {true, true, false, {}}, false},
      {"clocked out", false, 5000, {true, true, false, {}}, false},
      {"no window", true, 600, {false, true, false, {}}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_guard_state();
    if (c.clocked) clock_in();
    world.idle_override = [&c] { return c.idle; };
    pelmo::AppHandle app = c.window.handle();
    WakerFields woken;
    for (int i = 0; i < 5; ++i) waker_cycle(woken, env, app);
    const std::vector<std::string> woke = {"unminimize", "show", "focus"};
    EXPECT_EQ(c.window.calls, c.wakes ? woke : std::vector<std::string>());
  }
  EXPECT_EQ(log_count("[idle_watchdog] idle 600s ≥ 600s, window backgrounded — waking it"), 2u);
  EXPECT_EQ(log_count("[idle_watchdog] idle 650s ≥ 600s"), 1u);
  world.idle_override = nullptr;
}

TEST_F(CommandsTest, WakerWakesAgainOnlyAfterTheUserWasBack) {
  clock_in();
  WindowLog window{true, true, false, {}};
  pelmo::AppHandle app = window.handle();
  WakerFields woken;
  for (std::uint64_t idle : {700, 710, 29, 700, 30, 700}) {
    world.idle_override = [idle] { return idle; };
    waker_cycle(woken, env, app);
  }
  // Woken at the first 700, again after the 29; a reading of 30 does not end the stretch.
  EXPECT_EQ(window.calls.size(), 6u);
  world.idle_override = nullptr;
}

TEST_F(CommandsTest, WakerWaitsForTheWindowToExist) {
  clock_in();
  WindowLog window{false, true, false, {}};
  pelmo::AppHandle app = window.handle();
  WakerFields woken;
  world.idle_override = [] { return std::uint64_t{700}; };
  waker_cycle(woken, env, app);
  window.exists = true;
  waker_cycle(woken, env, app);
  EXPECT_EQ(window.calls.size(), 3u);
  world.idle_override = nullptr;
}

// What the waker asked of the desktop's notifications.
struct NoticeLog {
  std::vector<pelmo::DesktopNotice> notices;
  int withdrawn = 0;

  pelmo::AppHandle handle(WindowLog& window) {
    pelmo::AppHandle app = window.handle();
    app.notify = [this](const std::string& key, const pelmo::DesktopNotice& n) {
      EXPECT_EQ(key, kIdleNoticeKey);
      notices.push_back(n);
    };
    app.withdraw = [this](const std::string&) { ++withdrawn; };
    return app;
  }
};

TEST_F(CommandsTest, WakerNoticeTellsTheThresholdAndTheTimeLeftBeforeTheBackstop) {
  struct Case {
    std::uint64_t idle, threshold;
    const char* body;
  } cases[] = {
      {610, 600, "No system activity detected for 10 minutes. You'll be automatically clocked out in: 110 seconds"},
      {246, 246, "No system activity detected for 4.1 minutes. You'll be automatically clocked out in: 120 seconds"},
      {70, 61, "No system activity detected for 1 minutes. You'll be automatically clocked out in: 111 seconds"},
      {5000, 600, "No system activity detected for 10 minutes. You'll be automatically clocked out in: 0 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_notice_body(c.idle, c.threshold), c.body);
}

TEST_F(CommandsTest, WakerNotifiesOnlyWhenNobodyElseWarnsAndTheBackstopWillAct) {
  struct Case {
    std::string name;
    std::uint64_t idle;
    std::function<void(World&)> setup;
    bool notifies;
  };
  std::vector<Case> cases = {
      {"the page had its two polls and shows nothing", 610, [](World&) {}, true},
      {"the page may still be about to warn", 609, [](World&) {}, false},
      {"the page's warning holds the clock-out", 700, [](World& w) { SUPPRESS_UNTIL_MS = w.wall + 60'000; }, false},
      {"idle clock-out is off", 700, [](World&) { IDLE_CLOCKOUT_ENABLED = false; }, false},
      {"the session is another device's", 700, [](World&) { SESSION_FOREIGN = true; }, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_guard_state();
    clock_in();
    c.setup(world);
    world.idle_override = [&c] { return c.idle; };
    WindowLog window{true, false, true, {}};  // in front: the notice does not depend on it
    NoticeLog log;
    pelmo::AppHandle app = log.handle(window);
    WakerFields waker;
    waker_cycle(waker, env, app);
    ASSERT_EQ(log.notices.size(), c.notifies ? 1u : 0u);
    if (!c.notifies) continue;
    EXPECT_EQ(log.notices[0].title, "Are you still there?");
    std::vector<std::pair<std::string, std::string>> actions = {{"im-here", "I'm Here"}, {"open", "Open Pelmo HR"}};
    EXPECT_EQ(log.notices[0].actions, actions);
  }
  world.idle_override = nullptr;
}

TEST_F(CommandsTest, WakerNoticeCountsDownEveryTenSecondsAndGoesWithTheIdleStretch) {
  clock_in();
  WindowLog window{true, false, false, {}};
  NoticeLog log;
  pelmo::AppHandle app = log.handle(window);
  WakerFields waker;
  auto cycle_at = [&](std::uint64_t idle) {
    world.idle_override = [idle] { return idle; };
    waker_cycle(waker, env, app);
  };
  for (std::uint64_t idle : {610, 615, 620, 625, 631}) cycle_at(idle);
  ASSERT_EQ(log.notices.size(), 3u);
  EXPECT_NE(log.notices[1].body.find("in: 100 seconds"), std::string::npos) << log.notices[1].body;
  EXPECT_NE(log.notices[2].body.find("in: 89 seconds"), std::string::npos) << log.notices[2].body;
  EXPECT_EQ(log.withdrawn, 0);
  cycle_at(29);
  EXPECT_EQ(log.withdrawn, 1);
  cycle_at(40);
  EXPECT_EQ(log.withdrawn, 1) << "withdrawn once";

  // The page's own warning takes over: the native notice goes.
  cycle_at(615);
  ASSERT_EQ(log.notices.size(), 4u);
  suppress_auto_clockout_until(6000, world.wall);
  cycle_at(620);
  EXPECT_EQ(log.withdrawn, 2);
  EXPECT_EQ(log.notices.size(), 4u);
  // Clocked out (by the backstop or the page): gone too.
  SUPPRESS_UNTIL_MS = 0;
  cycle_at(700);
  set_clock_status_at(false, world.mono);
  cycle_at(700);
  EXPECT_EQ(log.withdrawn, 3);
  EXPECT_EQ(log_count("[idle_watchdog] idle 610s ≥ 600s and no warning on screen — telling the user by notification"),
            1u);
  world.idle_override = nullptr;
}

TEST_F(CommandsTest, ImHereInTheWakersNoticeHoldsTheBackstopAndTellsThePage) {
  sign_in();
  clock_in();
  world.mono += kGraceMs;
  WindowLog window{true, false, false, {}};
  NoticeLog log;
  pelmo::AppHandle app = log.handle(window);
  WakerFields waker;
  world.idle_for(700);
  waker_cycle(waker, env, app);
  ASSERT_EQ(log.notices.size(), 1u);
  log.notices[0].on_action("open");
  EXPECT_EQ(presence_in_force(world.wall), std::nullopt) << "opening the window answers nothing";
  log.notices[0].on_action("im-here");
  EXPECT_EQ(presence_in_force(world.wall), world.wall.load());
  EXPECT_EQ(log_count("[idle_watchdog] \"I'm Here\" in the notification — idle clock-out held for 600s"), 1u);
  auto told = world.events_named("system://presence-confirmed");
  ASSERT_EQ(told.size(), 1u) << "the page holds its own warnings from the same answer";
  EXPECT_EQ(told[0].payload, (nlohmann::json{{"at", world.wall.load()}}));

  waker_cycle(waker, env, app);
  EXPECT_EQ(log.withdrawn, 1);
  // Nine minutes on, still idle, the backstop still holds; no clock-out reaches the service.
  for (int i = 0; i < 9 * 12; ++i) watchdog_cycle(fields, env);
  EXPECT_EQ(log_count("holding: presence confirmed"), 1u);
  EXPECT_TRUE(CLOCKED_IN.load());
  EXPECT_EQ(log.notices.size(), 1u);
  // Past the ten minutes the answer no longer holds.
  for (int i = 0; i < 2 * 12 && CLOCKED_IN.load(); ++i) watchdog_cycle(fields, env);
  EXPECT_FALSE(CLOCKED_IN.load());
}

TEST_F(CommandsTest, AnAnswerHoldsTenMinutesUnlessInputFollowsOrANewSessionBegins) {
  struct Case {
    const char* name;
    std::function<void()> after_answer;
    bool holds;
  };
  std::vector<Case> cases = {
      {"still idle, nine minutes on", [this] { world.wall += 9 * 60'000; }, true},
      {"ten minutes on", [this] { world.wall += 10 * 60'000; }, false},
      {"input seen by the watchdog",
       [this] {
         world.idle_override = [] { return std::uint64_t{2}; };
         watchdog_cycle(fields, env);
         world.idle_override = nullptr;
       },
       false},
      {"a new clock-in",
       [this] {
         set_clock_status_at(false, world.mono);
         set_clock_status_at(true, world.mono);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_guard_state();
    fields = start_watchdog_fields();
    clock_in();
    world.idle_for(300);
    confirm_presence_at(world.wall);
    c.after_answer();
    EXPECT_EQ(presence_in_force(world.wall).has_value(), c.holds);
  }
}

TEST_F(CommandsTest, ClosingWithNoPageStopsTheTaskThenClocksOutByHand) {
  sign_in();
  set_active_task("project:42");
  clock_in();
  ASSERT_TRUE(clock_out_on_close());
  std::vector<std::string> paths;
  for (const auto& r : service.requests())
    if (r.path != "/auth/refresh") paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/tasks/42/time-entries/stop", "/attendance/me/clock-out"}));
  auto out = service.requests_to("/attendance/me/clock-out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].body, "") << "a manual clock-out: no idle seconds, no reason";
  EXPECT_FALSE(CLOCKED_IN.load());

  // A service that does not take it: the error is told and the native view stays clocked in.
  clock_in();
  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == "/attendance/me/clock-out") return status_body(503, R"({"success":false,"message":"down"})");
    return std::nullopt;
  });
  auto refused = clock_out_on_close();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("clock-out 503"), std::string::npos) << refused.error();
  EXPECT_TRUE(CLOCKED_IN.load());
}

TEST_F(CommandsTest, ThreadsParkedWhileClockedOutWakeOnClockIn) {
  using namespace std::chrono_literals;
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    cycle_sleep(1ms, 20s);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << "clocked out: parked";
  set_clock_status(true);
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(done) << "the clock-in did not wake the parked thread";
  sleeper.join();
}

}  // namespace
}  // namespace guard_test
