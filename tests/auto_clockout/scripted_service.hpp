// The HR service as a test scripts it: a real HTTP server on loopback (behind the header tap)
// whose answers a scenario chooses per request, recording every request it saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "header_tap.hpp"

namespace httplib {
class Server;
}

namespace guard_test {

struct SeenRequest {
  std::string path;    // below the base, e.g. "/attendance/me/keep-alive"
  std::string target;  // the same as sent, before the service decodes it
  std::string body;
  HeaderList headers;         // as sent, in order
  std::uint64_t mono_ms = 0;  // virtual time when it arrived

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool endless = false;  // a chunked body that never ends
};

Reply ok_json(const nlohmann::json& data);
Reply status_body(int status, std::string body);

class ScriptedService {
 public:
  using Script = std::function<std::optional<Reply>(const SeenRequest&)>;

  // clock: the virtual monotonic time stamped on each request.
  explicit ScriptedService(std::function<std::uint64_t()> clock);
  ~ScriptedService();

  // Base URL for "set_auth_context" (ends in "/api/v1").
  std::string base() const;
  // The scenario's answers; a request it declines (nullopt) gets the default answer: keep-alive
  // clocked in and ours, clock-out and task stop accepted, refresh with fresh tokens.
  void script(Script script);
  std::vector<SeenRequest> requests();
  std::vector<SeenRequest> requests_to(const std::string& path);
  std::size_t connections() { return tap_->connections(); }

  static constexpr const char* kRefreshedAccess = "refreshed-access-token-0f1e2d3c";
  static constexpr const char* kRefreshedRefresh = "refreshed-refresh-token-4b5a6978";

 private:
  std::function<std::uint64_t()> clock_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<HeaderTap> tap_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  Script script_;
  std::vector<SeenRequest> seen_;
  std::atomic<bool> endless_stop_{false};
};

}  // namespace guard_test
