#include "guard_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "agent_id/agent_id.hpp"
#include "common/settings.hpp"
#include "file_log/file_log.hpp"

namespace guard_test {
namespace {

// One log directory per test process, removed when the process ends.
struct LogDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("guard-test-" + std::to_string(::getpid()));
  LogDir() {
    std::filesystem::remove_all(path);
    file_log::init(path);
  }
  ~LogDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& log_dir() {
  static const LogDir dir;
  return dir.path;
}

std::string read_log() {
  std::ifstream in(log_dir() / "pelmo-desktop.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  return out;
}

std::string token_with(const nlohmann::json& claims) {
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

std::uint64_t World::idle() const {
  if (idle_override) return idle_override();
  std::uint64_t now = mono, last = last_input;
  return now > last ? (now - last) / 1000 : 0;
}

auto_clockout::Env World::env() {
  auto_clockout::Env env;
  env.mono_ms = [this] { return mono.load(); };
  env.wall_ms = [this] { return wall.load(); };
  env.idle_seconds = [this] { return idle(); };
  env.sleep_ms = [this](std::uint64_t ms) {
    mono += ms;
    wall += ms;
  };
  env.emit = [this](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
    return true;
  };
  return env;
}

std::vector<Event> World::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> World::events_named(const std::string& name) {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

void GuardTest::SetUp() {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  (void)log_dir();  // installs the logger on first use
  log_start_ = read_log().size();
  auto_clockout::reset_guard_state();
  fields = auto_clockout::start_watchdog_fields();
}

void GuardTest::TearDown() {
  // Whatever the scenario did, no token reached the log.
  std::string text = log_text();
  std::vector<std::string> secrets = issued_tokens;
  secrets.insert(secrets.end(), other_secrets.begin(), other_secrets.end());
  secrets.insert(secrets.end(), {refresh_token, ScriptedService::kRefreshedAccess, ScriptedService::kRefreshedRefresh});
  for (const auto& secret : secrets) {
    if (!secret.empty()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "token in the log: " << secret;
    }
  }
  auto_clockout::reset_guard_state();
}

void GuardTest::sign_in(std::optional<std::string> access) {
  access_token = access ? *access : token_with({{"exp", world.wall / 1000 + 3600}, {"sub", "u1"}});
  issued_tokens.push_back(access_token);
  auto_clockout::set_auth_context({service.base(), access_token, refresh_token, "acme", "1.0.20"});
}

void GuardTest::run_cycles(int n) {
  for (int i = 0; i < n; ++i) auto_clockout::watchdog_cycle(fields, env);
}

bool GuardTest::run_until(const std::function<bool()>& pred, int max_cycles) {
  for (int i = 0; i < max_cycles; ++i) {
    auto_clockout::watchdog_cycle(fields, env);
    if (pred()) return true;
  }
  return false;
}

std::string GuardTest::log_text() {
  std::string all = read_log();
  return log_start_ < all.size() ? all.substr(log_start_) : std::string();
}

std::size_t GuardTest::log_count(const std::string& needle) {
  std::string text = log_text();
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

void GuardTest::expect_headers_in_order() {
  for (const auto& r : service.requests()) {
    HeaderList ours;
    for (const auto& h : r.headers)
      if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length") ours.push_back(h);
    bool refresh = r.path == "/auth/refresh";
    bool json_body = !r.body.empty();
    HeaderList want = {{"Origin", pelmo::settings().origin},
                       {"x-tenant-id", "acme"},
                       {"x-app-source", "desktop"},
                       {"x-agent-id", agent_id::get_agent_id()}};
    if (!refresh) {
      // The token in use is the one the service last handed out or the sign-in's.
      std::string bearer = r.header("Authorization");
      bool known = bearer == std::string("Bearer ") + ScriptedService::kRefreshedAccess;
      for (const auto& t : issued_tokens) known = known || bearer == "Bearer " + t;
      EXPECT_TRUE(known) << r.path;
      want.push_back({"Authorization", bearer});
      want.push_back({"x-app-version", "1.0.20"});
    }
    if (json_body) want.push_back({"Content-Type", "application/json"});
    EXPECT_EQ(ours, want) << "request to " << r.path;
  }
}

}  // namespace guard_test
