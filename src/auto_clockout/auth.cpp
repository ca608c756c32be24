#include "auto_clockout/auth.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "agent_id/agent_id.hpp"
#include "common/settings.hpp"
#include "http_exchange/exchange.hpp"

namespace auto_clockout {
namespace {

struct AuthContext : AuthFields {
  std::uint64_t pushes = 0;  // counts "set_auth_context" calls, to spot a replacement mid-refresh
};

std::mutex g_auth_mutex;
AuthContext g_auth;

int base64url_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;  // padding and the standard alphabet's '+' and '/' included
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool on_loopback(std::string_view url) {
  auto uri = http_exchange::parse_url(url);
  if (!uri) return false;
  const std::string_view host = g_uri_get_host(uri.get());
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::string_view without_final_slash(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::uint64_t pushes_now() {
  std::lock_guard lock(g_auth_mutex);
  return g_auth.pushes;
}

}  // namespace

namespace detail {

void store_auth_context(AuthContextInput input) {
  std::lock_guard lock(g_auth_mutex);
  g_auth.api_base = std::move(input.api_base);
  g_auth.access_token = std::move(input.access_token);
  g_auth.refresh_token = std::move(input.refresh_token);
  g_auth.tenant_id = std::move(input.tenant_id);
  g_auth.app_version = std::move(input.app_version);
  ++g_auth.pushes;
}

void store_active_task(std::optional<std::string> task_key) {
  std::lock_guard lock(g_auth_mutex);
  g_auth.active_task = std::move(task_key);
}

void clear_auth_context() {
  std::lock_guard lock(g_auth_mutex);
  g_auth = AuthContext{};
}

}  // namespace detail

bool is_2xx(long status) { return status >= 200 && status < 300; }

pelmo::Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return pelmo::fail(text.empty() ? std::string("empty body") : fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    // A number past a double's range ("1e999") is its own exception; escaping here would end the
    // watchdog thread and the program with it.
    return pelmo::fail("invalid JSON: a number out of range");
  }
}

std::optional<std::int64_t> token_expiry(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  std::string_view middle = rest.substr(0, rest.find('.'));
  auto bytes = base64url_decode(middle);
  if (!bytes) return std::nullopt;
  auto claims = nlohmann::json::parse(*bytes, nullptr, false);
  const nlohmann::json* exp = member(claims, "exp");
  if (!exp) return std::nullopt;
  // Integers beyond 64 bits parse as floats, so they fall out with the fractions.
  if (exp->is_number_integer() && !exp->is_number_unsigned()) return exp->get<std::int64_t>();
  if (exp->is_number_unsigned()) {
    auto value = exp->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

bool tokens_may_go_to(std::string_view api_base, std::string_view service, bool test_build) {
  if (!service.empty() && without_final_slash(api_base) == without_final_slash(service)) return true;
  return test_build && on_loopback(api_base);
}

pelmo::Result<Snapshot> auth_snapshot(std::uint64_t wall_ms) {
  Snapshot snap;
  {
    std::lock_guard lock(g_auth_mutex);
    static_cast<AuthFields&>(snap) = g_auth;
  }
  if (snap.api_base.empty() || snap.refresh_token.empty()) return pelmo::fail("no auth context yet");
  if (!tokens_may_go_to(snap.api_base, pelmo::settings().api_url))
    return pelmo::fail("the pushed service address is not this build's service: no token is sent there");

  if (!snap.access_token.empty()) {
    if (auto exp = token_expiry(snap.access_token)) {
      auto now = static_cast<std::int64_t>(wall_ms / 1000);
      if (*exp > 60 && *exp - 60 > now) {
        snap.token = snap.access_token;
        return snap;
      }
    }
  }
  auto fresh = refresh_access(snap);
  if (!fresh) return pelmo::fail(fresh.error());
  snap.token = std::move(*fresh);
  return snap;
}

pelmo::Result<std::string> refresh_access(const Snapshot& snapshot) {
  std::uint64_t pushes_before = pushes_now();
  HttpRequest request = post(snapshot, "/auth/refresh");
  set_json_body(request, {{"refreshToken", snapshot.refresh_token}});
  auto answer = http_post(request);
  if (!answer) return pelmo::fail("refresh request failed: " + answer.error());
  if (!is_2xx(answer->status))
    return pelmo::fail(fmt::format("refresh request failed: HTTP status {}", answer->status));

  auto body = parse_json(answer->body);
  if (!body) return pelmo::fail("refresh parse failed: " + body.error());
  const nlohmann::json* data = member(*body, "data");
  const nlohmann::json* access = data ? member(*data, "accessToken") : nullptr;
  if (!access || !access->is_string()) return pelmo::fail("refresh response missing accessToken");
  std::string token = access->get<std::string>();
  const nlohmann::json* refresh = member(*data, "refreshToken");

  std::lock_guard lock(g_auth_mutex);
  // A sign-out or a new sign-in pushed while this refresh ran wins: storing the old account's
  // tokens now would bring back a session the page has ended.
  if (g_auth.pushes == pushes_before) {
    g_auth.access_token = token;
    if (refresh && refresh->is_string()) g_auth.refresh_token = refresh->get<std::string>();
  }
  return token;
}

HttpRequest post(const Snapshot& snapshot, std::string_view path) {
  HttpRequest request;
  request.url = snapshot.api_base;
  request.url += path;
  request.headers = {
      {"Origin", pelmo::settings().origin},
      {"x-tenant-id", snapshot.tenant_id},
      {"x-app-source", "desktop"},
      {"x-agent-id", agent_id::get_agent_id()},
  };
  return request;
}

HttpRequest authed_post(const Snapshot& snapshot, std::string_view path, const std::string& token) {
  HttpRequest request = post(snapshot, path);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.headers.emplace_back("x-app-version", snapshot.app_version);
  return request;
}

void set_json_body(HttpRequest& request, const nlohmann::json& body) {
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
}

pelmo::Result<nlohmann::json> api_json(const HttpAnswer& answer, std::string_view label) {
  auto body = parse_json(answer.body);
  if (!body) return pelmo::fail(fmt::format("{} {}: not an API response ({})", label, answer.status, body.error()));
  const nlohmann::json* success = member(*body, "success");
  if (!success || !success->is_boolean() || !success->get<bool>())
    return pelmo::fail(fmt::format("{} {}: response without success:true", label, answer.status));
  return body;
}

std::string truncate(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && chars++ == 300) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string quote_body(std::string_view body, std::initializer_list<std::string_view> secrets) {
  constexpr std::string_view kBlank = "[redacted]";
  std::string text(body);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kBlank.size()))
      text.replace(at, secret.size(), kBlank);
  }
  return truncate(text);
}

}  // namespace auto_clockout
