// The native copy of the sign-in context, how a usable token is obtained, and how service
// requests are built and their answers judged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auto_clockout/auto_clockout.hpp"
#include "auto_clockout/http.hpp"
#include "common/build.hpp"
#include "common/result.hpp"

namespace auto_clockout {

// The fields of the sign-in context as the page pushed them (tokens also by the native refresh).
struct AuthFields {
  std::string api_base;
  std::string access_token;
  std::string refresh_token;
  std::string tenant_id;
  std::string app_version;
  std::optional<std::string> active_task;
};

// A by-value copy of the context plus the token to use; requests only ever see this copy.
struct Snapshot : AuthFields {
  std::string token;
};

// The "exp" claim of a signed token, or none when it cannot be read as a whole number.
std::optional<std::int64_t> token_expiry(std::string_view token);

// Whether the native side may send the user's tokens to the service address the page pushed: only
// to this build's service (the settings' "apiUrl"); a test build also to its tests' services on
// loopback.
bool tokens_may_go_to(std::string_view api_base, std::string_view service, bool test_build = pelmo::kTestBuild);

// A snapshot whose token has more than 60 s left at wall_ms, refreshing when it has not; none for a
// service address tokens may not go to.
pelmo::Result<Snapshot> auth_snapshot(std::uint64_t wall_ms);

// POST "/auth/refresh"; stores the new tokens unless the page replaced the context meanwhile.
pelmo::Result<std::string> refresh_access(const Snapshot& snapshot);

// A POST to apiBase + path with the headers every request carries.
HttpRequest post(const Snapshot& snapshot, std::string_view path);
// post plus "Authorization" and "x-app-version".
HttpRequest authed_post(const Snapshot& snapshot, std::string_view path, const std::string& token);
// Adds the JSON body and its "Content-Type" (always the last header).
void set_json_body(HttpRequest& request, const nlohmann::json& body);

// A 2xx answer as an API object with "success": true, or the error text naming the label.
pelmo::Result<nlohmann::json> api_json(const HttpAnswer& answer, std::string_view label);

// The first 300 characters (Unicode scalar values) of a text, never cutting a UTF-8 sequence.
std::string truncate(std::string_view text);

// A response body fit to quote in an error text: the given tokens blanked out, then truncated.
std::string quote_body(std::string_view body, std::initializer_list<std::string_view> secrets);

bool is_2xx(long status);

// Parse failures described by position only: the parser's own message quotes the input, which
// may be a token.
pelmo::Result<nlohmann::json> parse_json(std::string_view text);

namespace detail {
void store_auth_context(AuthContextInput input);
void store_active_task(std::optional<std::string> task_key);
void clear_auth_context();
}  // namespace detail

}  // namespace auto_clockout
