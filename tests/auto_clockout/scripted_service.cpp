#include "scripted_service.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace guard_test {

std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

Reply ok_json(const nlohmann::json& data) {
  return Reply{200, nlohmann::json{{"success", true}, {"data", data}}.dump()};
}

Reply status_body(int status, std::string body) { return Reply{status, std::move(body)}; }

namespace {
Reply default_reply(const SeenRequest& r) {
  if (r.path == "/auth/refresh")
    return ok_json(
        {{"accessToken", ScriptedService::kRefreshedAccess}, {"refreshToken", ScriptedService::kRefreshedRefresh}});
  if (r.path == "/attendance/me/keep-alive") return ok_json({{"clockedIn", true}, {"ownedElsewhere", false}});
  return ok_json(nlohmann::json::object());
}
}  // namespace

ScriptedService::ScriptedService(std::function<std::uint64_t()> clock)
    : clock_(std::move(clock)), server_(std::make_unique<httplib::Server>()) {
  server_->Post(R"(/api/v1(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen;
    seen.path = req.matches[1];
    seen.body = req.body;
    seen.mono_ms = clock_();
    Script script;
    {
      std::lock_guard lock(mutex_);
      RequestHead head = tap_->head_of(seen_.size());
      seen.headers = std::move(head.headers);
      seen.target = head.target.starts_with("/api/v1") ? head.target.substr(7) : head.target;
      seen_.push_back(seen);
      script = script_;
    }
    std::optional<Reply> reply = script ? script(seen) : std::nullopt;
    Reply r = reply ? *reply : default_reply(seen);
    res.status = r.status;
    if (r.endless) {
      res.set_chunked_content_provider(r.content_type, [this](std::size_t, httplib::DataSink& sink) {
        if (endless_stop_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write("{\"success\":true,", 16);
      });
    } else {
      res.set_content(r.body, r.content_type.c_str());
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("scripted service: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  tap_ = std::make_unique<HeaderTap>(port_);
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedService::~ScriptedService() {
  endless_stop_ = true;
  tap_.reset();
  server_->stop();
  thread_.join();
}

std::string ScriptedService::base() const { return "http://127.0.0.1:" + std::to_string(tap_->port()) + "/api/v1"; }

void ScriptedService::script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<SeenRequest> ScriptedService::requests() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SeenRequest> ScriptedService::requests_to(const std::string& path) {
  std::vector<SeenRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace guard_test
