// The HTTP facility through which the page's requests leave the process: libsoup on one worker
// thread, many transfers at once, streamed bodies, abort. Refused URLs never connect.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/policy.hpp"

namespace shell::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  long timeout_ms = 0;  // 0: the facility's default
};

struct Head {
  long status = 0;
  std::string status_text;
  nlohmann::json headers = nlohmann::json::object();  // lower-case name → value
};

struct Response {
  Head head;
  std::string body;
};

// Callbacks run on the worker thread, in this order: head once; then chunks; then end once (error
// text or none). A transfer that fails before its head calls only on_head with the error.
struct StreamHandlers {
  std::function<void(pelmo::Result<Head>)> on_head;
  std::function<void(std::string text)> on_chunk;
  std::function<void(std::optional<std::string> error)> on_end;
};

// Sets the origins transfers may reach (and starts the worker on first use).
void set_allow_list(std::vector<AllowedOrigin> list);

// Checks a request before it is queued: the URL against the allow-list, the method and headers.
pelmo::Result<void> check(const Request& r);

void fetch(Request r, std::function<void(pelmo::Result<Response>)> done);
void stream_open(std::string stream_id, Request r, StreamHandlers handlers);
// Stops the transfer; its end arrives with the error "aborted". Unknown ids are ignored.
void stream_abort(const std::string& stream_id);
// Stops every stream: the page that opened them is gone.
void abort_all_streams();

// Splits a byte stream into valid UTF-8 texts: bytes of a sequence cut at the end of a chunk wait
// in `carry` for the next one; invalid bytes become U+FFFD.
std::string take_utf8(std::string& carry, std::string_view data);

}  // namespace shell::http
