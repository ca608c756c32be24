// Scenarios of the attendance watchdog in virtual time against the scripted service.
#include <gtest/gtest.h>

#include "common/time.hpp"
#include "guard_fixture.hpp"

namespace guard_test {
namespace {

using namespace auto_clockout;

constexpr const char* kKeepAlive = "/attendance/me/keep-alive";
constexpr const char* kClockOut = "/attendance/me/clock-out";

class WatchdogTest : public GuardTest {
 protected:
  // Signed in, clocked in, the watchdog's first cycle behind us, idle from the clock-in on.
  void start_day() {
    sign_in();
    clock_in();
    world.input_now();
  }
  std::size_t clockouts() { return service.requests_to(kClockOut).size(); }
  // The page clocks out and in again while the service handles a request to path.
  void clock_in_again_on(const char* path) {
    service.script([this, path](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == path) {
        set_clock_status_at(false, world.mono);
        set_clock_status_at(true, world.mono);
      }
      return std::nullopt;
    });
  }
};

TEST_F(WatchdogTest, DefaultThresholdClosesAt720sIdleAfterAProbe) {
  start_day();
  set_active_task("project:42");
  ASSERT_TRUE(run_until([&] { return clockouts() > 0; }, 200));

  auto posts = service.requests_to(kClockOut);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), (nlohmann::json{{"idleSeconds", 720}, {"reason", "native_idle"}}));
  EXPECT_EQ(world.idle(), 720u);

  // The probe goes out in the same cycle, just before the clock-out.
  auto all = service.requests();
  auto close = std::find_if(all.begin(), all.end(), [](auto& r) { return r.path == kClockOut; });
  ASSERT_NE(close, all.begin());
  EXPECT_EQ(std::prev(close)->path, kKeepAlive);
  EXPECT_EQ(std::prev(close)->mono_ms, close->mono_ms);
  EXPECT_EQ(std::next(close)->path, "/tasks/42/time-entries/stop");
  EXPECT_EQ(std::next(close)->body, "");

  EXPECT_FALSE(CLOCKED_IN.load());
  auto closed = world.events_named("system://native-clocked-out");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload["clockedOutAt"], pelmo::iso8601_utc(world.wall - 720'000));
  EXPECT_EQ(closed[0].payload["stoppedTaskId"], "project:42");
  EXPECT_EQ(log_count("[auto_clockout] POST clock-out gen=1 idle=720s threshold=720s hook=healthy"), 1u);
  EXPECT_EQ(log_count("stopped_task=project:42"), 1u);
  expect_headers_in_order();
  EXPECT_EQ(service.connections(), all.size()) << "each request on a fresh connection";

  // Clocked out: the next hour sends nothing at all.
  std::size_t before = service.requests().size();
  run_cycles(720);
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(WatchdogTest, TaskKeysBecomeOnePathSegment) {
  struct Case {
    std::optional<std::string> key;
    std::string path;  // empty: no stop call
  };
  for (const Case& c : std::vector<Case>{
           {"project:42", "/tasks/42/time-entries/stop"},
           {"7", "/tasks/7/time-entries/stop"},
           {"../attendance/me/clock-in?x=1", "/tasks/..%2Fattendance%2Fme%2Fclock-in%3Fx%3D1/time-entries/stop"},
           {std::nullopt, ""}}) {
    SCOPED_TRACE(c.key.value_or("(none)"));
    reset_guard_state();
    fields = start_watchdog_fields();
    start_day();
    set_active_task(c.key);
    std::size_t first = service.requests().size();
    world.idle_for(800);
    run_cycles(25);  // past the grace
    std::size_t stops = 0;
    auto all = service.requests();
    for (std::size_t i = first; i < all.size(); ++i)
      if (all[i].target.starts_with("/tasks/")) {
        ++stops;
        EXPECT_EQ(all[i].target, c.path);  // an unsafe key arrives only as one encoded segment
      }
    EXPECT_EQ(stops, c.path.empty() ? 0u : 1u);
    auto closed = world.events_named("system://native-clocked-out");
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back().payload["stoppedTaskId"], c.key ? nlohmann::json(*c.key) : nlohmann::json(nullptr));
  }
}

TEST_F(WatchdogTest, GraceAfterClockInHoldsAndLogsOnce) {
  start_day();
  world.idle_for(800);
  run_cycles(23);  // 115 s after the clock-in
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_EQ(log_count("[auto_clockout] idle 805s ≥ 720s but holding: clock-in grace (gen=1)"), 1u);
  EXPECT_EQ(log_count("holding: clock-in grace"), 1u);
  run_cycles(1);  // 120 s
  EXPECT_EQ(clockouts(), 1u);
}

TEST_F(WatchdogTest, IdleWarningOnScreenHoldsWhileRenewedAndLogsOnce) {
  start_day();
  world.idle_for(700);
  run_cycles(24);  // past the grace, idle 820 s, but the warning hold is renewed before each cycle
  ASSERT_EQ(clockouts(), 1u) << "without a hold the watchdog acts";

  reset_guard_state();
  fields = start_watchdog_fields();
  start_day();
  world.idle_for(700);
  for (int i = 0; i < 60; ++i) {
    suppress_auto_clockout_until(6000, world.wall);
    run_cycles(1);
  }
  EXPECT_EQ(clockouts(), 1u);
  EXPECT_EQ(log_count("holding: idle warning on screen"), 1u);
  run_cycles(1);  // the page stopped renewing
  EXPECT_EQ(clockouts(), 2u);
}

TEST_F(WatchdogTest, FailedAttemptBacksOffThirtySeconds) {
  start_day();
  std::atomic<int> refused{0};
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kClockOut && refused++ < 2) return status_body(500, R"({"message":"database unavailable"})");
    return std::nullopt;
  });
  world.idle_for(800);
  ASSERT_TRUE(run_until([&] { return clockouts() == 3; }, 100));
  auto posts = service.requests_to(kClockOut);
  EXPECT_GE(posts[1].mono_ms - posts[0].mono_ms, 30'000u);
  EXPECT_LE(posts[1].mono_ms - posts[0].mono_ms, 35'000u);
  EXPECT_GE(posts[2].mono_ms - posts[1].mono_ms, 30'000u);
  EXPECT_EQ(log_count(R"(attempt failed, will retry: clock-out 500: {"message":"database unavailable"})"), 2u);
  // Logged once per back-off: the two holds are separated by an attempt.
  EXPECT_EQ(log_count("holding: backing off after a failed attempt"), 2u);
  EXPECT_EQ(world.events_named("system://native-clocked-out").size(), 1u);
  EXPECT_FALSE(CLOCKED_IN.load());
}

TEST_F(WatchdogTest, InputDuringTheProbeAbortsWithoutAPost) {
  start_day();
  world.idle_for(800);
  run_cycles(23);
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kKeepAlive) world.input_now();
    return std::nullopt;
  });
  run_cycles(1);
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_EQ(log_count("[auto_clockout] clock-out aborted at the last moment: user input resumed (gen=1)"), 1u);
  EXPECT_TRUE(CLOCKED_IN.load());
  EXPECT_TRUE(world.events().empty());
}

TEST_F(WatchdogTest, NewClockInDuringTheProbeAborts) {
  start_day();
  world.idle_for(800);
  run_cycles(23);
  clock_in_again_on(kKeepAlive);
  run_cycles(1);
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_EQ(log_count("clock-out aborted at the last moment: a new clock-in happened (gen=1)"), 1u);
  EXPECT_EQ(GENERATION.load(), 2u);
  EXPECT_TRUE(CLOCKED_IN.load());
}

TEST_F(WatchdogTest, NewClockInAfterTheCloseLeavesTaskAndClockInAlone) {
  start_day();
  set_active_task("project:42");
  world.idle_for(800);
  run_cycles(23);
  clock_in_again_on(kClockOut);
  run_cycles(1);
  EXPECT_EQ(clockouts(), 1u);
  for (auto& r : service.requests()) EXPECT_FALSE(r.path.starts_with("/tasks/")) << r.path;
  EXPECT_TRUE(CLOCKED_IN.load());
  EXPECT_EQ(log_count("new clock-in after the close (gen=1) — leaving the running task alone"), 1u);
  auto closed = world.events_named("system://native-clocked-out");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].payload["stoppedTaskId"].is_null());
  EXPECT_EQ(log_count("stopped_task=-"), 1u);
}

TEST_F(WatchdogTest, SessionOfAnotherDeviceStandsDownUntilTheServiceSaysOtherwise) {
  start_day();
  set_inactive_tracking(false, 60);
  std::atomic<bool> foreign{true};
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kClockOut && foreign)
      return status_body(409,
                         R"({"code":"SESSION_OWNED_BY_OTHER_DEVICE","message":"Session belongs to another device"})");
    if (r.path == kKeepAlive)  // ownership goes unreported while the session is elsewhere
      return foreign ? ok_json({{"clockedIn", true}}) : ok_json({{"clockedIn", true}, {"ownedElsewhere", false}});
    return std::nullopt;
  });
  world.idle_for(800);
  run_cycles(24);
  ASSERT_EQ(clockouts(), 1u);
  EXPECT_TRUE(SESSION_FOREIGN.load());
  EXPECT_EQ(world.events_named("system://session-foreign").size(), 1u);
  EXPECT_EQ(log_count("session owned by another device — idle clock-out paused (clock-out 409)"), 1u);
  EXPECT_EQ(log_count("idle clock-out not ours: SESSION_OWNED_BY_OTHER_DEVICE (clock-out 409, gen=1) — standing down"),
            1u);
  EXPECT_TRUE(CLOCKED_IN.load()) << "another device's session is not ours to end";

  run_cycles(120);  // ten minutes of keep-alives that say nothing about ownership
  EXPECT_EQ(clockouts(), 1u);

  foreign = false;
  run_cycles(13);  // the next keep-alive reports the session ours again
  EXPECT_EQ(log_count("[auto_clockout] session owned by this device (keep-alive)"), 1u);
  EXPECT_FALSE(SESSION_FOREIGN.load());
  EXPECT_EQ(clockouts(), 2u);
  EXPECT_FALSE(CLOCKED_IN.load());
}

TEST_F(WatchdogTest, ProbeReportingAnotherDeviceIsNotOurs) {
  start_day();
  world.idle_for(800);
  run_cycles(23);
  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kKeepAlive) return ok_json({{"clockedIn", true}, {"ownedElsewhere", true}});
    return std::nullopt;
  });
  run_cycles(1);
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_TRUE(SESSION_FOREIGN.load());
  EXPECT_EQ(log_count("session owned by another device — idle clock-out paused (pre-close probe)"), 1u);
  EXPECT_EQ(log_count("idle clock-out paused"), 1u) << "the stand-down does not log the change twice";
  EXPECT_EQ(log_count("not ours: SESSION_OWNED_BY_OTHER_DEVICE (pre-close probe, gen=1)"), 1u);
  EXPECT_EQ(world.events_named("system://session-foreign").size(), 1u);
}

TEST_F(WatchdogTest, NotClockedInAtAnyStatusMeansNoOpenSession) {
  for (int status : {400, 404, 409, 422, 500}) {
    SCOPED_TRACE(status);
    reset_guard_state();
    fields = start_watchdog_fields();
    start_day();
    service.script([status](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == kClockOut) return status_body(status, R"({"success":false,"message":"Not clocked in"})");
      return std::nullopt;
    });
    std::size_t closed_before = world.events_named("system://server-closed").size();
    world.idle_for(800);
    run_cycles(24);
    EXPECT_FALSE(CLOCKED_IN.load());
    EXPECT_EQ(world.events_named("system://server-closed").size(), closed_before + 1);
  }
  EXPECT_EQ(log_count("server had no open session at idle clock-out (gen=1) — standing down"), 5u);
  EXPECT_TRUE(world.events_named("system://native-clocked-out").empty());
}

TEST_F(WatchdogTest, ProbeReportingNoSessionStandsDownAndAnnouncesOnce) {
  start_day();
  world.idle_for(800);
  run_cycles(23);
  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kKeepAlive) return ok_json({{"clockedIn", false}, {"ownedElsewhere", false}});
    return std::nullopt;
  });
  run_cycles(1);
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_FALSE(CLOCKED_IN.load());
  EXPECT_EQ(world.events_named("system://server-closed").size(), 1u);
}

TEST_F(WatchdogTest, PolicyThatKeepsTheSessionOpenIsNotAClockOut) {
  start_day();
  set_active_task("project:42");
  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kClockOut)
      return status_body(
          200,
          R"({"success":true,"suppressed":"inactive_tracking","message":"Inactivity is recorded as breaks","data":{}})");
    return std::nullopt;
  });
  world.idle_for(800);
  run_cycles(24 + 120);  // past the grace, then ten more minutes of the same idle stretch
  EXPECT_EQ(clockouts(), 1u) << "one decision per idle episode";
  EXPECT_TRUE(CLOCKED_IN.load());
  for (auto& r : service.requests()) EXPECT_FALSE(r.path.starts_with("/tasks/")) << "the timer keeps running";
  EXPECT_TRUE(world.events().empty());
  EXPECT_EQ(
      log_count("[auto_clockout] idle clock-out kept open by policy (inactive_tracking) — session stays open (gen=1)"),
      1u);

  world.input_now();
  run_cycles(1);
  world.idle_for(800);
  run_cycles(1);
  EXPECT_EQ(clockouts(), 2u) << "a new idle episode decides again";
}

TEST_F(WatchdogTest, IdleOfNineSecondsEndsTheEpisodeTenDoesNot) {
  for (auto [dip, attempts_again] : std::vector<std::pair<std::uint64_t, bool>>{{9, true}, {10, false}}) {
    SCOPED_TRACE(dip);
    reset_guard_state();
    fields = start_watchdog_fields();
    start_day();
    service.script([](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == kClockOut) return status_body(409, R"({"code":"SESSION_OWNED_BY_OTHER_DEVICE"})");
      return std::nullopt;
    });
    std::size_t before = clockouts();
    world.idle_override = [] { return std::uint64_t{800}; };
    run_cycles(24);
    ASSERT_EQ(clockouts(), before + 1);
    set_session_foreign(false);  // the page learnt the session is ours after all
    run_cycles(3);
    EXPECT_EQ(clockouts(), before + 1) << "the episode was handled";
    world.idle_override = [dip] { return dip; };
    run_cycles(1);
    world.idle_override = [] { return std::uint64_t{800}; };
    run_cycles(1);
    EXPECT_EQ(clockouts(), before + (attempts_again ? 2 : 1));
    world.idle_override = nullptr;
  }
}

TEST_F(WatchdogTest, PolicyDisabledHoldsAndLogsOnce) {
  start_day();
  set_idle_clockout_enabled(false);
  world.idle_for(800);
  run_cycles(60);
  EXPECT_EQ(clockouts(), 0u);
  EXPECT_EQ(log_count("holding: idle clock-out disabled by policy"), 1u);
  set_idle_clockout_enabled(true);
  run_cycles(1);
  EXPECT_EQ(clockouts(), 1u);
}

TEST_F(WatchdogTest, WatchdogStartsTheGenerationOfAClockInItNeverSaw) {
  sign_in();
  clock_in();  // generation 1 began before the thread
  fields = start_watchdog_fields();
  world.idle_for(800);
  run_cycles(1);
  EXPECT_EQ(GENERATION.load(), 2u);
  EXPECT_EQ(log_count("[auto_clockout] clocked in — generation 2 (watchdog); idle clock-out grace 120s"), 1u);
  run_cycles(23);
  EXPECT_EQ(clockouts(), 0u) << "the grace runs from the watchdog's start";
  run_cycles(1);
  EXPECT_EQ(clockouts(), 1u);
  EXPECT_EQ(GENERATION.load(), 2u) << "no further generation once seen";
}

TEST_F(WatchdogTest, UnauthorisedCloseRefreshesRechecksAndRetriesOnce) {
  start_day();
  world.idle_for(800);
  run_cycles(23);
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kClockOut && r.header("Authorization") == "Bearer " + access_token)
      return status_body(401, R"({"message":"jwt expired"})");
    return std::nullopt;
  });
  run_cycles(1);
  auto posts = service.requests_to(kClockOut);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].header("Authorization"), std::string("Bearer ") + ScriptedService::kRefreshedAccess);
  EXPECT_EQ(service.requests_to("/auth/refresh").size(), 1u);
  EXPECT_FALSE(CLOCKED_IN.load());
  expect_headers_in_order();

  // Refused again after the refresh: an error, with its back-off.
  reset_guard_state();
  fields = start_watchdog_fields();
  start_day();
  world.idle_for(800);
  run_cycles(23);
  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kClockOut) return status_body(401, "{}");
    return std::nullopt;
  });
  run_cycles(1);
  EXPECT_EQ(log_count("attempt failed, will retry: clock-out unauthorized after refresh"), 1u);
  EXPECT_TRUE(CLOCKED_IN.load());
}

TEST_F(WatchdogTest, DoubtfulCloseAnswersAreErrorsNeverCloses) {
  struct Case {
    Reply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {status_body(200, "<html>gateway</html>"), "clock-out 200: not an API response (invalid JSON at byte 1)"},
      {status_body(200, ""), "clock-out 200: not an API response (empty body)"},
      {status_body(200, R"({"success":false})"), "clock-out 200: response without success:true"},
      {status_body(200, R"({"success":"true"})"), "clock-out 200: response without success:true"},
      {status_body(302, ""), "clock-out 302: "},
      {status_body(503, std::string(1000, 'x')), "clock-out 503: " + std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    reset_guard_state();
    fields = start_watchdog_fields();
    start_day();
    service.script([&](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == kClockOut) return c.reply;
      return std::nullopt;
    });
    world.idle_for(800);
    std::size_t before = log_count("attempt failed, will retry: " + c.error + "\n");
    run_cycles(24);
    EXPECT_TRUE(CLOCKED_IN.load());
    EXPECT_EQ(log_count("attempt failed, will retry: " + c.error + "\n"), before + 1);
  }
  EXPECT_TRUE(world.events().empty());
}

TEST_F(WatchdogTest, EmptyContextMakesNoTraffic) {
  auto_clockout::set_auth_context({"", "", "", "", ""});
  clock_in();
  world.idle_for(800);
  run_cycles(40);
  EXPECT_EQ(service.connections(), 0u);
  EXPECT_EQ(log_count("keep-alive failed gen=1, retry in 60s: no auth context yet"), 4u);  // every 60 s
  EXPECT_EQ(log_count("attempt failed, will retry: no auth context yet"), 3u);
  EXPECT_TRUE(CLOCKED_IN.load());
}

}  // namespace
}  // namespace guard_test
