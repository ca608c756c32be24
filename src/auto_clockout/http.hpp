// The one HTTP client of the native service calls: a blocking POST with fixed settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace auto_clockout {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // none: an empty POST
  long timeout_ms = 15'000;                                  // the whole call, body included
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// Bodies beyond this are not read: the call fails instead of buffering without bound.
inline constexpr std::size_t kMaxBodyBytes = 1u << 20;

// Sends the request once. Every answer, 3xx included, is an answer; an error text means none
// arrived (refused, timed out, body too large, or a header value that would break the request).
pelmo::Result<HttpAnswer> http_post(const HttpRequest& request);

}  // namespace auto_clockout
