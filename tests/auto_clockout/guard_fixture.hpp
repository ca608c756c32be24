// Virtual time, a scripted idle reading, recorded events and the log file, around the real
// guard state and a scripted service.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auto_clockout/watchdog.hpp"
#include "scripted_service.hpp"

namespace guard_test {

// A signed-looking token whose middle segment carries the given claims.
std::string token_with(const nlohmann::json& claims);
std::string base64url(const std::string& bytes);

struct Event {
  std::string name;
  nlohmann::json payload;
};

class World {
 public:
  std::atomic<std::uint64_t> mono{50'000'000};
  std::atomic<std::uint64_t> wall{1'797'000'000'000};  // 2026-12-13
  std::atomic<std::uint64_t> last_input{50'000'000};
  // When set, the idle reading comes from here instead of the last input time.
  std::function<std::uint64_t()> idle_override;

  std::uint64_t idle() const;
  void input_now() { last_input = mono.load(); }
  void idle_for(std::uint64_t secs) { last_input = mono.load() - secs * 1000; }
  auto_clockout::Env env();
  std::vector<Event> events();
  std::vector<Event> events_named(const std::string& name);

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Signs in against the scripted service with an access token valid for an hour.
  void sign_in(std::optional<std::string> access = std::nullopt);
  void clock_in() { auto_clockout::set_clock_status_at(true, world.mono); }
  void run_cycles(int n);
  // Runs cycles until pred holds (false if it never did within max cycles).
  bool run_until(const std::function<bool()>& pred, int max_cycles);
  // The log written since the test began.
  std::string log_text();
  std::size_t log_count(const std::string& needle);
  // Every request carried the headers of its kind, in order, with the right values.
  void expect_headers_in_order();

  World world;
  ScriptedService service{[this] { return world.mono.load(); }};
  auto_clockout::Env env = world.env();
  auto_clockout::WatchdogFields fields;
  std::string access_token;                // the latest sign-in's
  std::vector<std::string> issued_tokens;  // every sign-in's, for the header check
  std::vector<std::string> other_secrets;  // further tokens the log must never show
  const std::string refresh_token = "first-refresh-token-9a8b7c6d";

 private:
  std::size_t log_start_ = 0;
};

}  // namespace guard_test
