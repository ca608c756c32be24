// What the HR service and the page's tokens can hold: the token payload's "exp", the refresh
// answer, and the keep-alive and clock-out answers, each judged by the guard's own code with the
// HTTP call answered from the input. Whatever arrives, a token is refreshed exactly when the rule
// says, the service's answer is read as it says, and no token reaches an error text.
//
// The input is lines: the call (snapshot, keepalive, clockout or judge), the access token, the
// refresh token (either a token as the service issues it, or "claims:" and the JSON payload of
// one), the active task ("-" for none), the wall clock in ms, the idle seconds; then the service's
// answers, each a status line ("refused" for no answer) and a body, apart by "---".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auto_clockout/auth.hpp"
#include "auto_clockout/watchdog.hpp"
#include "fake_http.hpp"
#include "harness.hpp"

using namespace auto_clockout;
using nlohmann::json;

namespace {

using fuzz::check;

constexpr std::string_view kTokenHeader = "eyJhbGciOiJIUzI1NiJ9.";
// The page's texts arrive as JSON, so they are always UTF-8.
std::string page_text(const std::string &bytes) {
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// "claims:" wraps a payload into the signed three-segment shape; anything else is the token.
std::string token_of(std::string_view field) {
  if (!field.starts_with("claims:")) return page_text(std::string(field));
  return std::string(kTokenHeader) + fuzz::base64(field.substr(7), sodium_base64_VARIANT_URLSAFE_NO_PADDING) +
         ".c2lnbmF0dXJl";
}

std::deque<pelmo::Result<HttpAnswer>> answers_of(std::string_view text) {
  std::deque<pelmo::Result<HttpAnswer>> answers;
  while (!text.empty() && answers.size() < 8) {
    auto at = text.find("\n---\n");
    std::string_view one = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 5);
    auto parts = fuzz::fields(one, '\n', 2);
    if (parts[0] == "refused")
      answers.emplace_back(pelmo::fail("Connection refused"));
    else
      answers.emplace_back(HttpAnswer{static_cast<long>(fuzz::number(parts[0]) % 1000), std::string(parts[1])});
  }
  return answers;
}

// Only tokens of the signed shape count: no fixed error text holds their header, and without
// brackets no part of the "[redacted]" placeholder can complete one.
bool leaks(std::string_view text, std::string_view secret) {
  if (!secret.starts_with(kTokenHeader) || secret.find_first_of("[]") != std::string_view::npos) return false;
  return text.find(secret) != std::string_view::npos;
}

void check_no_leak(std::string_view text, const AuthContextInput &context) {
  check(!leaks(text, context.access_token) && !leaks(text, context.refresh_token));
}

bool valid_utf8(std::string_view s) {
  try {
    (void)json(std::string(s)).dump();
    return true;
  } catch (const json::type_error &) {
    return false;
  }
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool fresh_at(const std::string &token, std::uint64_t wall_ms) {
  auto exp = token_expiry(token);
  return exp && static_cast<__int128>(*exp) - static_cast<__int128>(wall_ms / 1000) > 60;
}

// What a 2xx refresh answer carries as the new access token, read by the oracle's own parse.
std::optional<std::string> refreshed_token(const pelmo::Result<HttpAnswer> &answer) {
  if (!answer || !is_2xx(answer->status)) return std::nullopt;
  auto body = json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) return std::nullopt;
  const json &token = body["data"].value("accessToken", json());
  if (!token.is_string()) return std::nullopt;
  return token.get<std::string>();
}

void snapshot_case(const AuthContextInput &context, std::uint64_t wall_ms,
                   const std::deque<pelmo::Result<HttpAnswer>> &answers) {
  auto snap = auth_snapshot(wall_ms);
  const auto &sent = fake_http::requests();
  if (context.api_base.empty() || context.refresh_token.empty()) {
    check(!snap && snap.error() == "no auth context yet" && sent.empty());
    return;
  }
  if (fresh_at(context.access_token, wall_ms)) {
    check(snap && snap->token == context.access_token && sent.empty());
    return;
  }
  check(sent.size() == 1 && sent[0].url == context.api_base + "/auth/refresh");
  for (const auto &[name, value] : sent[0].headers) check(name != "Authorization");
  auto expected = answers.empty() ? std::nullopt : refreshed_token(answers.front());
  check(snap.ok() == expected.has_value());
  if (snap)
    check(snap->token == *expected);
  else
    check_no_leak(snap.error(), context);
}

Env fuzz_env(std::uint64_t wall_ms, std::uint64_t idle) {
  Env env;
  env.mono_ms = [] { return std::uint64_t{1'000'000}; };
  env.wall_ms = [wall_ms] { return wall_ms; };
  env.idle_seconds = [idle] { return idle; };
  env.sleep_ms = [](std::uint64_t) {};
  env.emit = [](const std::string &, const json &) { return true; };
  return env;
}

void keepalive_case(const AuthContextInput &context, const Env &env) {
  auto answer = send_keepalive(env);
  if (!answer) check_no_leak(answer.error(), context);
  for (const auto &request : fake_http::requests()) {
    check(request.url.starts_with(context.api_base));
    check(request.url == context.api_base + "/auth/refresh" ||
          request.url == context.api_base + "/attendance/me/keep-alive");
  }
}

void clockout_case(const AuthContextInput &context, const Env &env, std::uint64_t idle) {
  set_clock_status_at(true, 1'000'000);
  const std::uint64_t threshold = std::max<std::uint64_t>(idle, 1);
  auto outcome = attempt_clockout(GENERATION.load(), threshold, env);
  // A kept-open session carries the service's own word for its policy.
  if (outcome.kind != Outcome::Kind::KeptOpen) check_no_leak(outcome.text, context);
  for (const auto &request : fake_http::requests()) {
    check(request.url.starts_with(context.api_base));
    std::string_view path = std::string_view(request.url).substr(context.api_base.size());
    // The task key is one path segment of the stop call, whatever the page pushed.
    if (path.starts_with("/tasks/")) {
      path.remove_prefix(7);
      check(path.ends_with("/time-entries/stop"));
      path.remove_suffix(18);
      check(path.find_first_of("/?#") == std::string_view::npos);
    }
  }
}

void judge_case(const HttpAnswer &answer, const AuthContextInput &context) {
  if (!is_2xx(answer.status)) return;
  auto judged = api_json(answer, "keep-alive");
  auto body = json::parse(answer.body, nullptr, false);
  const bool success = body.is_object() && body.value("success", json()) == json(true);
  check(judged.ok() == success);
  if (!judged) check(judged.error().starts_with("keep-alive " + std::to_string(answer.status) + ": "));

  const std::string cut = truncate(answer.body);
  check(std::string_view(answer.body).starts_with(cut));
  check(chars(cut) == std::min<std::size_t>(chars(answer.body), 300));
  if (valid_utf8(answer.body)) check(valid_utf8(cut));
  check_no_leak(quote_body(answer.body, {context.access_token, context.refresh_token}), context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto f = fuzz::fields(std::string_view(reinterpret_cast<const char *>(data), size), '\n', 7);
  reset_guard_state();
  const AuthContextInput context{"http://127.0.0.1:9/api/v1", token_of(f[1]), token_of(f[2]), "t1", "1.0.20"};
  set_auth_context(context);
  if (f[3] != "-") set_active_task(page_text(std::string(f[3])));
  const std::uint64_t wall_ms = fuzz::number(f[4]);
  const std::uint64_t idle = fuzz::number(f[5]) % (1u << 20);
  const auto answers = answers_of(f[6]);
  fake_http::script(answers);
  const Env env = fuzz_env(wall_ms, idle);
  if (f[0] == "snapshot")
    snapshot_case(context, wall_ms, answers);
  else if (f[0] == "keepalive")
    keepalive_case(context, env);
  else if (f[0] == "clockout")
    clockout_case(context, env, idle);
  else if (f[0] == "judge")
    for (const auto &a : answers)
      if (a) judge_case(*a, context);
  return 0;
}
