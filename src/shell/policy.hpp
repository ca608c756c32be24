// What the page may load and where the HTTP facility may go, both derived from the settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"

namespace shell {

// The content-security policy header of the embedded interface; directives in fixed order.
std::string content_security_policy(const pelmo::Settings& s);

// An origin the HTTP facility may reach, any path below it.
struct AllowedOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  int port;            // explicit or the scheme's default
};

// The service host, the local development service (both loopback spellings), the update host and
// the object storage in both forms.
std::vector<AllowedOrigin> http_allow_list(const pelmo::Settings& s);

// Whether the URL parses as http(s) with no user info and its origin is in the list.
bool url_allowed(const std::vector<AllowedOrigin>& list, std::string_view url);

// "scheme://host[:port]" of a setting such as the service base URL ("" when it does not parse).
std::string origin_of(std::string_view url);

// The window belongs to the embedded interface: its bundled pages, and in a development build the
// interface's development server. Only these documents get the bridge and may navigate the window.
inline constexpr const char* kEmbeddedOrigin = "pelmo://app";
inline constexpr const char* kDevUiOrigin = "http://127.0.0.1:5180";
std::vector<std::string> embedded_origins(bool dev_ui);

// "scheme://host[:port]" of any absolute URI, the port only where one is written; "" when the URI
// does not parse or carries user info.
std::string uri_origin(std::string_view uri);
bool is_embedded_uri(std::string_view uri, const std::vector<std::string>& origins);

// What becomes of a navigation the page asks for: the embedded interface loads, a web page opens in
// the user's browser, anything else goes nowhere.
enum class NavigationVerdict { load, open_in_browser, refuse };
NavigationVerdict judge_navigation(std::string_view uri, const std::vector<std::string>& origins);

}  // namespace shell
