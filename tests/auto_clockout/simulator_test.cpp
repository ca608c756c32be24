// The guard against the HR service simulator: the real service's rules for ownership, dating a
// clock-out back, token rotation and revocation, with the watchdog in virtual time.
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_id/agent_id.hpp"
#include "common/time.hpp"
#include "guard_fixture.hpp"

extern char** environ;

namespace guard_test {
namespace {

using namespace auto_clockout;
using nlohmann::json;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The simulator as a child process in its own process group, on a free loopback port.
class Simulator {
 public:
  Simulator() : port_(free_port()), client_("127.0.0.1", port_) {
    std::string dir = std::string(PELMO_SOURCE_DIR) + "/devserver";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("PORT=") && !std::string_view(*e).starts_with("HOST="))
        env_text.emplace_back(*e);
    env_text.push_back("PORT=" + std::to_string(port_));
    env_text.push_back("HOST=127.0.0.1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string node = "node", import = "--import", tsx = "tsx", main = "src/main.ts";
    char* argv[] = {node.data(), import.data(), tsx.data(), main.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid_, "node", &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) pid_ = -1;
    client_.set_connection_timeout(2);
    client_.set_read_timeout(10);
    for (int i = 0; i < 900 && pid_ > 0; ++i) {  // up to 90 s: node starts slowly on a loaded machine
      if (auto res = client_.Get("/api/v1/health"); res && res->status == 200) {
        ready_ = true;
        break;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it gave up (no node_modules, port taken)
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Simulator() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool ready() const { return ready_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

  json call(const std::string& method, const std::string& path, const json& body = nullptr,
            const httplib::Headers& headers = {}) {
    httplib::Result res = method == "GET"
                              ? client_.Get(path, headers)
                              : client_.Post(path, headers, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!res) return {{"transport", httplib::to_string(res.error())}};
    json parsed = json::parse(res->body, nullptr, false);
    return {{"status", res->status}, {"body", parsed}};
  }

  // What the desktop sends on its own calls: the native side's headers.
  httplib::Headers desktop(const std::string& token) const {
    return {{"x-tenant-id", "demo"},
            {"x-app-source", "desktop"},
            {"x-app-version", "1.0.20"},
            {"x-agent-id", agent_id::get_agent_id()},
            {"Authorization", "Bearer " + token}};
  }

 private:
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
  httplib::Client client_;
};

class SimulatorTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    ASSERT_TRUE(sim.ready()) << "the simulator did not start (npm ci in devserver/, node on PATH)";
    world.wall = pelmo::now_ms();  // the service judges token lifetimes by the real clock
    json login = sim.call("POST", "/api/v1/auth/login", {{"identifier", "alex@demo.test"}, {"password", "Pelmo#2026"}},
                          {{"x-tenant-id", "demo"}});
    ASSERT_EQ(login["status"], 200) << login.dump();
    access = login["body"]["data"]["accessToken"];
    refresh = login["body"]["data"]["refreshToken"];
    issued_tokens.push_back(access);
    other_secrets.push_back(refresh);
    json in = sim.call("POST", "/api/v1/attendance/me/clock-in", json::object(), sim.desktop(access));
    ASSERT_EQ(in["status"], 200) << in.dump();
    set_auth_context({sim.base(), access, refresh, "demo", "1.0.20"});
    clock_in();
  }
  json received(const std::string& kind) { return sim.call("GET", "/__sim/received/" + kind)["body"]; }
  json sessions_today() {
    json today = json::array();
    json all = sim.call("GET", "/__sim/sessions")["body"];
    for (auto& s : all)
      if (s["clockIn"].get<std::string>() >= pelmo::iso8601_utc(pelmo::now_ms() - 3'600'000)) today.push_back(s);
    return today;
  }

  Simulator sim;
  std::string access, refresh;
};

TEST_F(SimulatorTest, IdleEmployeeIsClockedOutDatedBackAndTheirTimerStopped) {
  json start = sim.call("POST", "/api/v1/tasks/101/time-entries/start", json::object(), sim.desktop(access));
  ASSERT_EQ(start["status"], 200) << start.dump();
  set_active_task("101");
  world.idle_for(800);
  ASSERT_TRUE(run_until([&] { return !CLOCKED_IN.load(); }, 40));

  json outs = received("clockOuts");
  ASSERT_EQ(outs.size(), 1u) << outs.dump();
  EXPECT_EQ(outs[0]["body"], (json{{"idleSeconds", 920}, {"reason", "native_idle"}}));
  EXPECT_EQ(outs[0]["outcome"], "closed");
  EXPECT_EQ(outs[0]["agentId"], agent_id::get_agent_id());
  json today = sessions_today();
  ASSERT_EQ(today.size(), 1u) << today.dump();
  EXPECT_EQ(today[0]["closeReason"], "native_idle");
  EXPECT_EQ(today[0]["idleSecondsAtClose"], 920);

  json timers = received("timerCalls");
  ASSERT_EQ(timers.size(), 2u) << timers.dump();
  EXPECT_NE(timers[1].dump().find("stop"), std::string::npos) << timers.dump();
  auto closed = world.events_named("system://native-clocked-out");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload["stoppedTaskId"], "101");
}

TEST_F(SimulatorTest, SessionOwnedByAnotherDeviceIsLeftOpen) {
  json own = sim.call("POST", "/__sim/sessions/own", {{"agentId", "7b0c9a52-5a1e-4d7e-9f3e-1c2d3e4f5a6b"}});
  ASSERT_EQ(own["status"], 200) << own.dump();
  world.idle_for(800);
  run_cycles(40);
  EXPECT_TRUE(SESSION_FOREIGN.load());
  json today = sessions_today();
  ASSERT_EQ(today.size(), 1u) << today.dump();
  EXPECT_TRUE(today[0]["clockOut"].is_null());
  json outs = received("clockOuts");
  for (auto& out : outs) EXPECT_NE(out["outcome"], "closed") << out.dump();
  EXPECT_TRUE(world.events_named("system://native-clocked-out").empty());
  EXPECT_EQ(log_count("session owned by another device — idle clock-out paused (keep-alive)"), 1u);
}

TEST_F(SimulatorTest, BreakRecordingPolicyKeepsTheSessionAndTheTimer) {
  json policy = sim.call("POST", "/__sim/policy", {{"inactivity", {{"enabled", true}, {"keepIdleInSession", true}}}});
  ASSERT_EQ(policy["status"], 200) << policy.dump();
  json start = sim.call("POST", "/api/v1/tasks/101/time-entries/start", json::object(), sim.desktop(access));
  ASSERT_EQ(start["status"], 200) << start.dump();
  set_active_task("101");
  world.idle_for(800);
  run_cycles(40);
  json outs = received("clockOuts");
  ASSERT_EQ(outs.size(), 1u) << outs.dump();
  EXPECT_EQ(outs[0]["outcome"], "suppressed");
  json today = sessions_today();
  ASSERT_EQ(today.size(), 1u) << today.dump();
  EXPECT_TRUE(today[0]["clockOut"].is_null());
  EXPECT_EQ(received("timerCalls").size(), 1u) << "only the start";
  EXPECT_TRUE(CLOCKED_IN.load());
  EXPECT_TRUE(world.events_named("system://native-clocked-out").empty());
}

TEST_F(SimulatorTest, RotatedTokensKeepTheKeepAlivesGoingAndRevocationStopsThem) {
  world.idle_override = [] { return std::uint64_t{2}; };
  run_cycles(200);  // 1000 virtual seconds: the 900 s access token is refreshed natively
  json journal = sim.call("GET", "/__sim/requests?path=/api/v1/auth/refresh")["body"];
  EXPECT_NE(journal.dump().find("\"status\":200"), std::string::npos) << journal.dump();
  EXPECT_EQ(log_count("keep-alive failed"), 0u);
  EXPECT_GE(log_count("keep-alive ok gen=1 idle=2s clockedIn=Some(true) ownedElsewhere=Some(false)"), 4u);

  ASSERT_EQ(sim.call("POST", "/__sim/revoke", {{"email", "alex@demo.test"}})["status"], 200);
  run_cycles(60);
  EXPECT_GE(log_count("keep-alive failed gen=1, retry in 60s: refresh request failed: HTTP status 401"), 1u);
  EXPECT_TRUE(CLOCKED_IN.load()) << "a sign-in problem never changes the clock status";
  world.idle_override = nullptr;
}

}  // namespace
}  // namespace guard_test
