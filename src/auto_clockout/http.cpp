#include "auto_clockout/http.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "http_exchange/exchange.hpp"

namespace auto_clockout {
namespace {

using Clock = std::chrono::steady_clock;
using http_exchange::ObjectUnref;

constexpr long kConnectTimeoutMs = 30'000;
constexpr std::size_t kMaxLineBytes = 64u << 10;

bool header_safe(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// One call's connection, read with the call's deadline: each read may wait only for what is left.
class Connection {
 public:
  Connection(GSocketConnection* c, Clock::time_point deadline, long timeout_ms)
      : conn_(c),
        in_(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(c)))),
        deadline_(deadline),
        timeout_ms_(timeout_ms) {
    g_data_input_stream_set_newline_type(in_.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
  }

  std::optional<std::string> write(const std::string& bytes) {
    if (auto late = arm()) return late;
    GError* e = nullptr;
    if (!g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn_.get())), bytes.data(), bytes.size(),
                                   nullptr, nullptr, &e))
      return failure(Error(e));
    return std::nullopt;
  }

  // A line without its line break; an error text when none came.
  pelmo::Result<std::string> line() {
    if (auto late = arm()) return pelmo::fail(*late);
    GError* e = nullptr;
    gsize length = 0;
    char* text = g_data_input_stream_read_line(in_.get(), &length, nullptr, &e);
    if (!text) return pelmo::fail(e ? failure(Error(e)) : "the connection closed before the answer's end");
    std::string out(text, length);
    g_free(text);
    if (out.size() > kMaxLineBytes) return pelmo::fail("answer line too long");
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
  }

  // Up to `most` bytes into `out` (0 at the end of the stream); an error text when it failed.
  std::optional<std::string> read(std::string& out, std::size_t most, std::size_t& got) {
    if (auto late = arm()) return late;
    char buffer[16 * 1024];
    GError* e = nullptr;
    gssize n = g_input_stream_read(G_INPUT_STREAM(in_.get()), buffer, std::min(most, sizeof buffer), nullptr, &e);
    if (n < 0) return failure(Error(e));
    out.append(buffer, static_cast<std::size_t>(n));
    got = static_cast<std::size_t>(n);
    return std::nullopt;
  }

 private:
  std::string timed_out() const { return fmt::format("Operation timed out after {} milliseconds", timeout_ms_); }
  std::optional<std::string> arm() {
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return timed_out();
    g_socket_set_timeout(g_socket_connection_get_socket(conn_.get()), static_cast<guint>(left));
    return std::nullopt;
  }
  std::string failure(const Error& e) const {
    if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timed_out();
    return e->message;
  }

  std::unique_ptr<GSocketConnection, ObjectUnref> conn_;
  std::unique_ptr<GDataInputStream, ObjectUnref> in_;
  Clock::time_point deadline_;
  long timeout_ms_;
};

// The request as it goes on the wire: the headers in the caller's order, nothing in between but
// what every request has (Host, Accept, Content-Length), no content type, no 100-continue.
std::string request_bytes(GUri* uri, const HttpRequest& request) {
  const std::string_view scheme = g_uri_get_scheme(uri);
  std::string host = http_exchange::host_of(uri);
  const int port = g_uri_get_port(uri);
  if (port > 0 && port != (scheme == "https" ? 443 : 80)) host += fmt::format(":{}", port);
  const char* path = g_uri_get_path(uri);
  std::string target = *path ? path : "/";
  if (const char* query = g_uri_get_query(uri)) target.append("?").append(query);
  std::string out = fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nAccept: */*\r\n", target, host);
  for (const auto& [name, value] : request.headers) out += fmt::format("{}: {}\r\n", name, value);
  const std::string& body = request.body ? *request.body : std::string();
  out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
  return out + body;
}

// The head of the final answer (informational ones skipped): status and headers.
pelmo::Result<guint> read_head(Connection& c, SoupMessageHeaders* headers) {
  for (;;) {
    std::string head;
    for (;;) {
      auto line = c.line();
      if (!line) return pelmo::fail(line.error());
      if (line->empty()) break;
      head += *line + "\r\n";
      if (head.size() > kMaxLineBytes) return pelmo::fail("answer head too long");
    }
    head += "\r\n";
    soup_message_headers_clear(headers);
    guint status = 0;
    if (!soup_headers_parse_response(head.c_str(), static_cast<int>(head.size()), headers, nullptr, &status, nullptr))
      return pelmo::fail("not an HTTP answer");
    if (status >= 200) return status;
  }
}

// Reads `length` bytes of body, or to the end of the stream for none, within the cap.
std::optional<std::string> read_body(Connection& c, std::optional<std::uint64_t> length, std::string& body) {
  std::uint64_t left = length.value_or(UINT64_MAX);
  while (left > 0) {
    if (body.size() >= kMaxBodyBytes) return fmt::format("response body larger than {} bytes", kMaxBodyBytes);
    std::size_t got = 0;
    auto most = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxBodyBytes + 1 - body.size()));
    if (auto e = c.read(body, most, got)) return e;
    if (got == 0)
      return length ? std::optional<std::string>("the connection closed before the answer's end") : std::nullopt;
    left -= got;
  }
  if (body.size() > kMaxBodyBytes) return fmt::format("response body larger than {} bytes", kMaxBodyBytes);
  return std::nullopt;
}

std::optional<std::string> read_chunked(Connection& c, std::string& body) {
  for (;;) {
    auto size_line = c.line();
    if (!size_line) return size_line.error();
    char* end = nullptr;
    std::uint64_t size = std::strtoull(size_line->c_str(), &end, 16);
    if (end == size_line->c_str()) return "malformed chunked body";
    if (size == 0) break;
    if (size > kMaxBodyBytes) return fmt::format("response body larger than {} bytes", kMaxBodyBytes);
    if (auto e = read_body(c, size, body)) return e;
    auto crlf = c.line();
    if (!crlf) return crlf.error();
  }
  // Trailer lines up to the empty one.
  for (;;) {
    auto trailer = c.line();
    if (!trailer) return trailer.error();
    if (trailer->empty()) return std::nullopt;
  }
}

}  // namespace

// Written on GIO rather than through libsoup's session: libsoup sends the headers it knows first
// and adds "Connection: Keep-Alive", and the service is sent its headers in a fixed order.
pelmo::Result<HttpAnswer> http_post(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    // Values come from the page; a line break would smuggle in headers of its own.
    if (!header_safe(name) || !header_safe(value)) return pelmo::fail(fmt::format("invalid value for header {}", name));
  }
  auto uri = http_exchange::parse_url(request.url);
  if (!uri) return pelmo::fail(fmt::format("not an http or https URL: {}", request.url.substr(0, 200)));
  const bool tls = std::string_view(g_uri_get_scheme(uri.get())) == "https";
  const auto deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);

  // A connection of the call's own, closed after it: none is kept or shared. TLS is checked
  // against the system's trust store.
  std::unique_ptr<GSocketClient, ObjectUnref> client(g_socket_client_new());
  g_socket_client_set_tls(client.get(), tls);
  GProxyResolver* proxies = http_exchange::proxy_resolver();
  g_socket_client_set_enable_proxy(client.get(), proxies != nullptr);
  if (proxies) g_socket_client_set_proxy_resolver(client.get(), proxies);
  const long connect_ms = std::min(kConnectTimeoutMs, request.timeout_ms);
  g_socket_client_set_timeout(client.get(), static_cast<guint>(std::max<long>((connect_ms + 999) / 1000, 1)));
  std::unique_ptr<GSocketConnectable, ObjectUnref> address(
      g_network_address_new(g_uri_get_host(uri.get()), static_cast<guint16>(g_uri_get_port(uri.get()))));
  GError* e = nullptr;
  GSocketConnection* raw = g_socket_client_connect(client.get(), address.get(), nullptr, &e);
  if (!raw) {
    Error error(e);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      return pelmo::fail(fmt::format("Connection timed out after {} milliseconds", connect_ms));
    if (error->domain == G_TLS_ERROR) return pelmo::fail(std::string("SSL certificate problem: ") + error->message);
    return pelmo::fail(error->message);
  }
  Connection c(raw, deadline, request.timeout_ms);
  if (auto failed = c.write(request_bytes(uri.get(), request))) return pelmo::fail(*failed);

  std::unique_ptr<SoupMessageHeaders, decltype(&soup_message_headers_unref)> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE), &soup_message_headers_unref);
  auto status = read_head(c, headers.get());
  if (!status) return pelmo::fail(status.error());
  HttpAnswer answer;
  answer.status = static_cast<long>(*status);
  std::optional<std::string> failed;
  if (*status == 204 || *status == 304) {
    // No body.
  } else if (soup_message_headers_get_encoding(headers.get()) == SOUP_ENCODING_CHUNKED) {
    failed = read_chunked(c, answer.body);
  } else if (soup_message_headers_get_encoding(headers.get()) == SOUP_ENCODING_CONTENT_LENGTH) {
    failed =
        read_body(c, static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers.get())), answer.body);
  } else {
    failed = read_body(c, std::nullopt, answer.body);
  }
  if (failed) return pelmo::fail(*failed);
  return answer;
}

}  // namespace auto_clockout
