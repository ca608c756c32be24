#include "auto_clockout/http.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace auto_clockout {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  bool overflow = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * count;
  if (sink->body.size() + len > kMaxBodyBytes) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, len);
  return len;
}

// The shared client settings, in one place: every native service call goes through them.
void apply_client_settings(CURL* h) {
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is returned as the answer
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);    // no idle connections kept
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // called from a background thread
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl's default trust store is the system's CA bundle.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

bool header_safe(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

pelmo::Result<HttpAnswer> http_post(const HttpRequest& request) {
  static CurlGlobal global;

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    // Values come from the page; a line break would smuggle in headers of its own.
    if (!header_safe(name) || !header_safe(value)) return pelmo::fail(fmt::format("invalid value for header {}", name));
    if (!add(fmt::format("{}: {}", name, value))) return pelmo::fail("out of memory building the request");
  }
  // Suppress libcurl's own additions: no form content type on an empty POST, no 100-continue.
  if (!request.body && !add("Content-Type:")) return pelmo::fail("out of memory building the request");
  if (!add("Expect:")) return pelmo::fail("out of memory building the request");

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return pelmo::fail("cannot create an HTTP handle");
  CURL* h = handle.get();
  apply_client_settings(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);  // also cuts a body that never ends

  char error_buffer[CURL_ERROR_SIZE] = {};
  Sink sink;
  const std::string& body = request.body ? *request.body : std::string();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(h);
  if (sink.overflow) return pelmo::fail(fmt::format("response body larger than {} bytes", kMaxBodyBytes));
  if (code != CURLE_OK)
    return pelmo::fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));

  HttpAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace auto_clockout
