// The messages between the application and the privileged helper: one JSON request, one JSON
// response, each on one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace helper_core {

struct Ping {};
struct Kill {
  std::uint64_t pid = 0;
};
struct WriteHosts {
  std::vector<std::string> domains;
};
using Request = std::variant<Ping, Kill, WriteHosts>;

struct Response {
  bool ok = false;
  std::optional<std::string> error;
};

inline Response ok_response() { return {true, std::nullopt}; }
inline Response error_response(std::string text) { return {false, std::move(text)}; }

// Compact JSON, "op" first. None when a text is not valid UTF-8.
std::optional<std::string> to_json(const Request& request);
// Compact JSON; "error" left out when absent. {"ok":false} when the error text cannot be written.
std::string to_json(const Response& response);

// None for an empty line, invalid JSON, an unknown "op", or a field that is missing, repeated or
// of the wrong type.
std::optional<Request> parse_request(std::string_view line);
std::optional<Response> parse_response(std::string_view line);

inline constexpr std::string_view kBadRequest = "bad request";

// Process ids that can name one process (larger values would reach kill(2) as a process group
// or as -1, "every process").
inline bool pid_in_range(std::uint64_t pid) { return pid >= 1 && pid <= 0x7fffffff; }

}  // namespace helper_core
