// The watchdog's calls to the service: the keep-alive (with its token refresh) and the idle
// clock-out, which re-checks presence and ownership before each irreversible step.
#include "auto_clockout/watchdog.hpp"

#include <fmt/format.h>

#include "agent_id/agent_id.hpp"
#include "auto_clockout/watchdog_shared.hpp"
#include "common/time.hpp"
#include "file_log/file_log.hpp"

namespace auto_clockout {

namespace {

constexpr const char* kTarget = "app_lib::auto_clockout";

struct Recheck {
  const char* abort_reason = nullptr;
  std::uint64_t idle = 0;
};

Recheck live_recheck(std::uint64_t generation, std::uint64_t threshold, const Env& env) {
  if (!CLOCKED_IN.load()) return {"no longer clocked in"};
  if (GENERATION.load() != generation) return {"a new clock-in happened"};
  std::uint64_t idle = env.idle_seconds();
  if (idle < threshold) return {"user input resumed"};
  if (SESSION_FOREIGN.load()) return {"session owned by another device"};
  return {nullptr, idle};
}

enum class CloseKind { Closed, KeptOpen, Unauthorised, OwnedElsewhere, NotClockedIn, Error };
struct CloseAnswer {
  CloseKind kind;
  std::string text;  // the error text, or the policy's word when kept open
};

CloseAnswer clockout_call(const Snapshot& snap, const std::string& token, std::uint64_t idle) {
  HttpRequest request = authed_post(snap, "/attendance/me/clock-out", token);
  set_json_body(request, {{"idleSeconds", idle}, {"reason", "native_idle"}});
  auto answer = http_post(request);
  if (!answer) return {CloseKind::Error, "clock-out transport error: " + answer.error()};
  if (is_2xx(answer->status)) {
    auto judged = api_json(*answer, "clock-out");
    if (!judged) return {CloseKind::Error, judged.error()};
    // A policy that records inactivity as breaks answers success but leaves the session open.
    auto suppressed = judged->find("suppressed");
    if (suppressed != judged->end() && suppressed->is_string() && !suppressed->get<std::string>().empty())
      return {CloseKind::KeptOpen, suppressed->get<std::string>()};
    return {CloseKind::Closed, {}};
  }
  if (answer->status == 401) return {CloseKind::Unauthorised, {}};
  const std::string& body = answer->body;
  if (answer->status == 409 && body.find("SESSION_OWNED_BY_OTHER_DEVICE") != std::string::npos)
    return {CloseKind::OwnedElsewhere, {}};
  if (body.find("Not clocked in") != std::string::npos) return {CloseKind::NotClockedIn, {}};
  return {CloseKind::Error, fmt::format("clock-out {}: {}", answer->status,
                                        quote_body(body, {snap.access_token, snap.refresh_token, token}))};
}

}  // namespace

// The task key's id as one path segment: a key from the page must not reach another endpoint.
std::string task_stop_path(std::string_view key) {
  if (key.starts_with("project:")) key.remove_prefix(8);
  std::string path = "/tasks/";
  for (unsigned char c : key) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved)
      path += static_cast<char>(c);
    else
      path += fmt::format("%{:02X}", c);
  }
  path += "/time-entries/stop";
  return path;
}

std::variant<KeepaliveAnswer, Unauthorised, pelmo::Error> keepalive_call(const Snapshot& snapshot,
                                                                         const std::string& token, const Env& env) {
  KeepaliveAnswer result;
  result.idle_seconds = env.idle_seconds();
  HttpRequest request = authed_post(snapshot, "/attendance/me/keep-alive", token);
  set_json_body(request, {{"idleSeconds", result.idle_seconds}});
  auto answer = http_post(request);
  if (!answer) return pelmo::fail("keep-alive transport error: " + answer.error());
  if (is_2xx(answer->status)) {
    auto judged = api_json(*answer, "keep-alive");
    if (!judged) return pelmo::fail(judged.error());
    auto data = judged->find("data");
    if (data != judged->end() && data->is_object()) {
      auto read = [&](const char* key) -> std::optional<bool> {
        auto it = data->find(key);
        if (it == data->end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
      };
      result.clocked_in = read("clockedIn");
      result.owned_elsewhere = read("ownedElsewhere");
    }
    return result;
  }
  if (answer->status == 401) return Unauthorised{};
  return pelmo::fail(fmt::format("keep-alive {}: {}", answer->status,
                                 quote_body(answer->body, {snapshot.access_token, snapshot.refresh_token, token})));
}

pelmo::Result<KeepaliveAnswer> send_keepalive(const Env& env) {
  auto snap = auth_snapshot(env.wall_ms());
  if (!snap) return pelmo::fail(snap.error());
  auto first = keepalive_call(*snap, snap->token, env);
  if (auto* answer = std::get_if<KeepaliveAnswer>(&first)) return *answer;
  if (auto* error = std::get_if<pelmo::Error>(&first)) return *error;

  auto fresh = refresh_access(*snap);
  if (!fresh) return pelmo::fail(fresh.error());
  auto second = keepalive_call(*snap, *fresh, env);
  if (auto* answer = std::get_if<KeepaliveAnswer>(&second)) return *answer;
  if (auto* error = std::get_if<pelmo::Error>(&second)) return *error;
  return pelmo::fail("keep-alive unauthorized after refresh");
}

Outcome attempt_clockout(std::uint64_t generation, std::uint64_t threshold, const Env& env) {
  using Kind = Outcome::Kind;
  if (auto check = live_recheck(generation, threshold, env); check.abort_reason)
    return {Kind::Aborted, check.abort_reason};

  // A keep-alive first: the service may know that the session is closed or another device's.
  if (auto probe = send_keepalive(env); !probe) {
    file_log::warn(kTarget, "[auto_clockout] pre-close probe failed (gen={}), clocking out anyway: {}", generation,
                   probe.error());
  } else {
    file_log::info(kTarget, "[auto_clockout] pre-close probe gen={} idle={}s clockedIn={} ownedElsewhere={}",
                   generation, probe->idle_seconds, flag_text(probe->clocked_in), flag_text(probe->owned_elsewhere));
    if (probe->owned_elsewhere) adopt_ownership(*probe->owned_elsewhere, "pre-close probe");
    if (probe->owned_elsewhere == true) return {Kind::NotOurs, "pre-close probe"};
    if (probe->clocked_in == false) return {Kind::NoOpenSession, "pre-close probe"};
  }

  auto snap = auth_snapshot(env.wall_ms());
  if (!snap) return {Kind::Error, snap.error()};
  auto check = live_recheck(generation, threshold, env);
  if (check.abort_reason) return {Kind::Aborted, check.abort_reason};
  std::uint64_t idle = check.idle;

  file_log::info(kTarget,
                 "[auto_clockout] POST clock-out gen={} idle={}s threshold={}s hook=healthy agent={} version={}",
                 generation, idle, threshold, agent_id::get_agent_id(), snap->app_version);
  std::string token = snap->token;
  CloseAnswer close = clockout_call(*snap, token, idle);
  if (close.kind == CloseKind::Unauthorised) {
    auto fresh = refresh_access(*snap);
    if (!fresh) return {Kind::Error, fresh.error()};
    check = live_recheck(generation, threshold, env);
    if (check.abort_reason) return {Kind::Aborted, check.abort_reason};
    idle = check.idle;
    token = std::move(*fresh);
    close = clockout_call(*snap, token, idle);
    if (close.kind == CloseKind::Unauthorised) return {Kind::Error, "clock-out unauthorized after refresh"};
  }
  switch (close.kind) {
    case CloseKind::OwnedElsewhere:
      return {Kind::NotOurs, "clock-out 409"};
    case CloseKind::NotClockedIn:
      return {Kind::NoOpenSession, "clock-out"};
    case CloseKind::Error:
      return {Kind::Error, std::move(close.text)};
    case CloseKind::KeptOpen:
      return {Kind::KeptOpen, std::move(close.text)};
    case CloseKind::Unauthorised:
    case CloseKind::Closed:
      break;
  }

  std::optional<std::string> stopped;
  if (snap->active_task) {
    if (GENERATION.load() == generation) {
      (void)http_post(authed_post(*snap, task_stop_path(*snap->active_task), token));  // best effort
      stopped = snap->active_task;
    } else {
      file_log::info(kTarget, "[auto_clockout] new clock-in after the close (gen={}) — leaving the running task alone",
                     generation);
    }
  }
  std::uint64_t wall = env.wall_ms();
  std::uint64_t idle_ms = idle > wall / 1000 ? wall : idle * 1000;
  std::string clocked_out_at = pelmo::iso8601_utc(wall - idle_ms);
  file_log::info(kTarget, "[auto_clockout] native clock-out done, gen={} idle={}s (from {}) stopped_task={}",
                 generation, idle, clocked_out_at, stopped ? *stopped : std::string("-"));
  nlohmann::json payload = {{"clockedOutAt", clocked_out_at}, {"stoppedTaskId", nullptr}};
  if (stopped) payload["stoppedTaskId"] = *stopped;
  emit(env, "system://native-clocked-out", payload);
  return {Kind::Done, {}};
}

}  // namespace auto_clockout
