// The keep-alive step: its schedule, what its answers change, and what bad answers become.
#include <gtest/gtest.h>

#include <chrono>

#include "guard_fixture.hpp"

namespace guard_test {
namespace {

using namespace auto_clockout;

constexpr const char* kKeepAlive = "/attendance/me/keep-alive";

class KeepaliveTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    sign_in();
    clock_in();
    world.idle_override = [] { return std::uint64_t{3}; };  // someone is working
  }
  std::vector<std::uint64_t> gaps_s() {
    auto sent = service.requests_to(kKeepAlive);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < sent.size(); ++i) gaps.push_back((sent[i].mono_ms - sent[i - 1].mono_ms) / 1000);
    return gaps;
  }
  void answer_keepalive(std::function<Reply()> reply) {
    service.script([reply](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == kKeepAlive) return reply();
      return std::nullopt;
    });
  }
};

TEST_F(KeepaliveTest, PeriodIsTheClampedSettingAfterSuccess) {
  struct Case {
    std::optional<std::uint64_t> setting;
    std::uint64_t period;
  };
  for (const Case& c :
       std::vector<Case>{{30, 60}, {60, 60}, {120, 120}, {900, 900}, {3600, 900}, {std::nullopt, 300}}) {
    SCOPED_TRACE(c.setting.value_or(0));
    reset_guard_state();
    fields = start_watchdog_fields();
    sign_in();
    set_inactive_tracking(false, c.setting);
    std::size_t before = service.requests_to(kKeepAlive).size();
    clock_in();
    run_cycles(1);
    EXPECT_EQ(service.requests_to(kKeepAlive).size(), before + 1) << "the first cycle of a generation sends one";
    run_cycles(static_cast<int>(3 * c.period / 5));
    auto gaps = gaps_s();
    ASSERT_GE(gaps.size(), before + 3);
    for (std::size_t i = before; i < gaps.size(); ++i) EXPECT_EQ(gaps[i], c.period);
    EXPECT_EQ(service.requests_to(kKeepAlive).back().json(), (nlohmann::json{{"idleSeconds", 3}}));
  }
  set_inactive_tracking(false, std::nullopt);
  EXPECT_EQ(KEEPALIVE_SECS.load(), 300u) << "an absent setting leaves the period as it was";
  expect_headers_in_order();
}

TEST_F(KeepaliveTest, FailureRetriesAfterSixtySeconds) {
  answer_keepalive([] { return status_body(500, "upstream down"); });
  run_cycles(60);
  for (auto gap : gaps_s()) EXPECT_EQ(gap, 60u);
  EXPECT_EQ(log_count("[auto_clockout] keep-alive failed gen=1, retry in 60s: keep-alive 500: upstream down"), 5u);
  EXPECT_TRUE(CLOCKED_IN.load());
  EXPECT_FALSE(SESSION_FOREIGN.load());
  EXPECT_TRUE(world.events().empty());
}

TEST_F(KeepaliveTest, NothingIsSentWhileClockedOut) {
  set_clock_status_at(false, world.mono);
  run_cycles(200);
  EXPECT_EQ(service.connections(), 0u);
}

TEST_F(KeepaliveTest, ServerClosedIsAnnouncedOncePerGeneration) {
  set_inactive_tracking(false, 60);
  answer_keepalive([] { return ok_json({{"clockedIn", false}, {"ownedElsewhere", false}}); });
  run_cycles(60);
  EXPECT_GE(service.requests_to(kKeepAlive).size(), 4u);
  EXPECT_EQ(world.events_named("system://server-closed").size(), 1u);
  EXPECT_EQ(world.events_named("system://server-closed")[0].payload, nlohmann::json::object());
  EXPECT_EQ(log_count("server reports no open session (gen=1) — notifying renderer"), 1u);
  EXPECT_TRUE(CLOCKED_IN.load()) << "the page decides what a closed session means";

  set_clock_status_at(false, world.mono);
  clock_in();
  run_cycles(30);
  EXPECT_EQ(world.events_named("system://server-closed").size(), 2u);
  EXPECT_EQ(log_count("server reports no open session (gen=2)"), 1u);
}

TEST_F(KeepaliveTest, OnlyABooleanClockedInCounts) {
  set_inactive_tracking(false, 60);
  for (const char* data : {R"({})", R"({"clockedIn":null})", R"({"clockedIn":"false"})", R"({"clockedIn":0})"}) {
    std::string body = std::string(R"({"success":true,"data":)") + data + "}";
    answer_keepalive([body] { return status_body(200, body); });
    run_cycles(12);  // one keep-alive each
  }
  EXPECT_TRUE(world.events().empty());
  EXPECT_EQ(log_count("keep-alive ok gen=1 idle=3s clockedIn=None ownedElsewhere=None"), 4u);
}

TEST_F(KeepaliveTest, OwnershipChangesAreStoredAndLoggedEachWay) {
  set_inactive_tracking(false, 60);
  std::atomic<int> n{0};
  answer_keepalive([&n] {
    int i = n++;
    if (i < 2) return ok_json({{"clockedIn", true}, {"ownedElsewhere", true}});
    return ok_json({{"clockedIn", true}, {"ownedElsewhere", false}});
  });
  run_cycles(1);
  EXPECT_TRUE(SESSION_FOREIGN.load());
  run_cycles(24);
  EXPECT_FALSE(SESSION_FOREIGN.load());
  EXPECT_EQ(log_count("[auto_clockout] session owned by another device — idle clock-out paused (keep-alive)"), 1u);
  EXPECT_EQ(log_count("[auto_clockout] session owned by this device (keep-alive)"), 1u);
  EXPECT_EQ(log_count("clockedIn=Some(true) ownedElsewhere=Some(true)"), 2u);
}

TEST_F(KeepaliveTest, RejectedTokenIsRefreshedAndRetriedInTheSameCycle) {
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kKeepAlive && r.header("Authorization") == "Bearer " + access_token)
      return status_body(401, R"({"message":"jwt expired"})");
    return std::nullopt;
  });
  run_cycles(1);
  auto all = service.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, kKeepAlive);
  EXPECT_EQ(all[1].path, "/auth/refresh");
  EXPECT_EQ(all[2].path, kKeepAlive);
  EXPECT_EQ(all[2].header("Authorization"), std::string("Bearer ") + ScriptedService::kRefreshedAccess);
  EXPECT_EQ(all[0].mono_ms, all[2].mono_ms);
  EXPECT_EQ(log_count("keep-alive ok gen=1"), 1u);
  expect_headers_in_order();

  service.script([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == kKeepAlive) return status_body(401, "{}");
    return std::nullopt;
  });
  run_cycles(60);
  EXPECT_EQ(log_count("keep-alive failed gen=1, retry in 60s: keep-alive unauthorized after refresh"), 1u);
}

TEST_F(KeepaliveTest, BadAnswersBecomeErrorTexts) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"garbage", status_body(200, "\x01\x02garbage"), "keep-alive 200: not an API response (invalid JSON at byte 1)"},
      {"html", Reply{200, "<html><body>Login</body></html>", "text/html"},
       "keep-alive 200: not an API response (invalid JSON at byte 1)"},
      {"empty", status_body(204, ""), "keep-alive 204: not an API response (empty body)"},
      {"no success", status_body(200, R"({"data":{"clockedIn":true}})"),
       "keep-alive 200: response without success:true"},
      {"redirect", Reply{302, "<a href=/login>moved</a>", "text/html"}, "keep-alive 302: <a href=/login>moved</a>"},
      {"long body", status_body(500, std::string(1000, 'z')), "keep-alive 500: " + std::string(300, 'z')},
      {"huge body", status_body(200, std::string(kMaxBodyBytes + 10, ' ')),
       "keep-alive transport error: response body larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_guard_state();
    fields = start_watchdog_fields();
    sign_in();
    clock_in();
    answer_keepalive([&c] { return c.reply; });
    std::size_t before = log_count("retry in 60s: " + c.error + "\n");
    run_cycles(1);
    EXPECT_EQ(log_count("retry in 60s: " + c.error + "\n"), before + 1);
  }
  EXPECT_TRUE(world.events().empty());
}

TEST_F(KeepaliveTest, TokensNeverReachTheLogOrErrorTexts) {
  answer_keepalive(
      [this] { return status_body(500, "echo: Authorization: Bearer " + access_token + " " + refresh_token); });
  run_cycles(1);
  EXPECT_EQ(log_count("keep-alive 500: echo: Authorization: Bearer [redacted] [redacted]"), 1u);
}

TEST_F(KeepaliveTest, ALineBreakInAHeaderValueSendsNothing) {
  set_auth_context({service.base(), access_token, refresh_token, "acme\r\nX-Injected: 1", "1.0.20"});
  run_cycles(1);
  EXPECT_EQ(service.connections(), 0u);
  EXPECT_EQ(log_count("keep-alive transport error: invalid value for header x-tenant-id"), 1u);
}

TEST_F(KeepaliveTest, UnreachableServiceIsATransportError) {
  set_auth_context({"http://127.0.0.1:1/api/v1", access_token, refresh_token, "acme", "1.0.20"});
  run_cycles(1);
  EXPECT_EQ(log_count("retry in 60s: keep-alive transport error: "), 1u);
}

// Runs for the client's full 15-second limit: the one place a body that never ends is cut.
TEST_F(KeepaliveTest, BodyThatNeverEndsIsCutByTheOverallLimit) {
  answer_keepalive([] {
    Reply r;
    r.endless = true;
    return r;
  });
  auto started = std::chrono::steady_clock::now();
  run_cycles(1);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(45));  // cut, not merely slow; loose for a loaded machine
  EXPECT_EQ(log_count("retry in 60s: keep-alive transport error: Operation timed out"), 1u);
}

}  // namespace
}  // namespace guard_test
