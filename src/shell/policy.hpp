// What the page may load and where the HTTP facility may go, both derived from the settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"

namespace shell {

// The content-security policy header of the embedded interface; directives in fixed order. The
// development service on loopback is a source in test builds only.
std::string content_security_policy(const pelmo::Settings& s, bool test_build = pelmo::kTestBuild);

// Where the HTTP facility may go: an origin, and the folder below which every path is allowed.
struct AllowedOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  int port;            // explicit or the scheme's default
  std::string folder;  // "/", or "/bucket/" for a storage bucket below the store's host
};

// The service host, in a test build the local development service (both loopback spellings), the
// update host and the company's storage bucket in both forms.
std::vector<AllowedOrigin> http_allow_list(const pelmo::Settings& s, bool test_build = pelmo::kTestBuild);

// Whether the URL parses as http(s) with no user info, its origin is in the list and its path
// (dot segments resolved) lies in that entry's folder.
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
