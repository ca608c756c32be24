#include "shell/http.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.hpp"
#include "http_exchange/exchange.hpp"

namespace shell::http {
namespace {

constexpr long kDefaultTimeoutMs = 120'000;
constexpr long kConnectTimeoutMs = 15'000;
constexpr std::size_t kMaxResponseBytes = 64u << 20;

struct Transfer {
  std::string stream_id;  // empty: a fetch
  std::function<void(pelmo::Result<Response>)> done;
  StreamHandlers stream;
  Head head;
  bool head_sent = false;
  bool too_large = false;
  std::string body;
  std::string carry;
  http_exchange::Exchange* exchange = nullptr;
  bool aborted = false;  // its end is on the way
};

struct Worker {
  std::mutex mutex;
  std::vector<AllowedOrigin> allow;
  GMainContext* context = g_main_context_new();
  bool started = false;
  // The worker thread's alone: its session and the transfers under way.
  SoupSession* session = nullptr;
  std::list<Transfer> active;
};

Worker& worker() {
  static Worker* w = new Worker();  // the worker thread runs until the process ends
  return *w;
}

// Runs `task` on the worker thread, after what was handed over before it.
void post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, worker().context);
  g_source_unref(source);
}

bool is_token(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Head head_of(SoupMessage* msg) {
  Head head;
  head.status = soup_message_get_status(msg);
  if (const char* reason = soup_message_get_reason_phrase(msg)) head.status_text = reason;
  soup_message_headers_foreach(
      soup_message_get_response_headers(msg),
      [](const char* name, const char* value, gpointer p) {
        auto& h = *static_cast<nlohmann::json*>(p);
        auto key = lower(name);
        if (h.contains(key))
          h[key] = h[key].get<std::string>() + ", " + value;
        else
          h[key] = value;
      },
      &head.headers);
  return head;
}

void send_head(Transfer& t) {
  if (t.head_sent) return;
  t.head_sent = true;
  if (!t.stream_id.empty() && t.stream.on_head) t.stream.on_head(t.head);
}

bool on_data(Transfer& t, std::string_view bytes) {
  if (t.stream_id.empty()) {
    if (t.body.size() + bytes.size() > kMaxResponseBytes) {
      t.too_large = true;
      return false;
    }
    t.body.append(bytes);
    return true;
  }
  auto text = take_utf8(t.carry, bytes);
  if (!text.empty() && t.stream.on_chunk) t.stream.on_chunk(std::move(text));
  return true;
}

std::optional<std::string> error_of(const Transfer& t, const http_exchange::Ending& end) {
  using http_exchange::Cut;
  if (t.too_large) return "response too large";
  if (end.timed_out()) return "request timed out";
  if (end.cut == Cut::aborted) return "aborted";
  if (!end.ok()) return fmt::format("request failed: {}", end.message);
  return std::nullopt;
}

void finish(Transfer& t, std::optional<std::string> error) {
  if (t.stream_id.empty()) {
    if (error) {
      t.done(pelmo::fail(*error));
    } else {
      t.done(Response{t.head, std::move(t.body)});
    }
    return;
  }
  if (!t.head_sent) {
    t.head_sent = true;
    if (error) {
      if (t.stream.on_head) t.stream.on_head(pelmo::fail(*error));
      return;
    }
    if (t.stream.on_head) t.stream.on_head(t.head);
  }
  if (!t.carry.empty() && t.stream.on_chunk) {
    char* rest = g_utf8_make_valid(t.carry.data(), static_cast<gssize>(t.carry.size()));
    t.stream.on_chunk(rest);
    g_free(rest);
  }
  if (t.stream.on_end) t.stream.on_end(std::move(error));
}

// On the worker thread: starts the transfer, which stays in `active` until its end.
void begin(Transfer transfer, const Request& r) {
  auto& w = worker();
  auto uri = http_exchange::parse_url(r.url);
  if (!uri) return finish(transfer, "request failed: the URL does not parse");
  const bool is_stream = !transfer.stream_id.empty();
  // Streams ask for no compression: a compressing server holds back small pieces.
  auto msg = http_exchange::new_message(r.method, uri.get(), r.headers, r.body, /*decode=*/!is_stream);
  // Streams have no overall time limit unless asked for: event streams stay open.
  http_exchange::Limits limits{kConnectTimeoutMs, r.timeout_ms > 0 ? r.timeout_ms : is_stream ? 0 : kDefaultTimeoutMs};
  auto it = w.active.insert(w.active.end(), std::move(transfer));
  Transfer& t = *it;
  http_exchange::Handlers handlers;
  handlers.on_head = [&t](SoupMessage* m) {
    t.head = head_of(m);
    send_head(t);
    return true;
  };
  handlers.on_data = [&t](std::string_view bytes) { return on_data(t, bytes); };
  handlers.on_end = [it](SoupMessage*, const http_exchange::Ending& end) {
    finish(*it, error_of(*it, end));
    worker().active.erase(it);
  };
  t.exchange = http_exchange::start(w.session, msg.get(), limits, std::move(handlers));
}

// On the worker thread: the first stream with this id, or every stream for an empty one (a
// stream's id is never empty: an empty one is a fetch).
void abort_streams(const std::string& stream_id) {
  for (auto& t : worker().active) {
    if (t.aborted || t.stream_id.empty() || (!stream_id.empty() && t.stream_id != stream_id)) continue;
    t.aborted = true;
    http_exchange::abort(t.exchange);
    if (!stream_id.empty()) return;
  }
}

void run_worker() {
  pelmo::name_this_thread("pelmo-http");
  auto& w = worker();
  g_main_context_push_thread_default(w.context);
  w.session = http_exchange::new_session().release();
  for (;;) g_main_context_iteration(w.context, TRUE);
}

}  // namespace

std::string take_utf8(std::string& carry, std::string_view data) {
  std::string all = carry + std::string(data);
  carry.clear();
  // Keep back a multi-byte sequence that the next chunk completes.
  std::size_t cut = all.size();
  for (std::size_t back = 1; back <= 3 && back <= all.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(all[all.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (need > back) cut = all.size() - back;
    break;
  }
  carry = all.substr(cut);
  char* valid = g_utf8_make_valid(all.data(), static_cast<gssize>(cut));
  std::string out(valid);
  g_free(valid);
  return out;
}

void set_allow_list(std::vector<AllowedOrigin> list) {
  auto& w = worker();
  std::lock_guard lock(w.mutex);
  w.allow = std::move(list);
  if (!w.started) {
    w.started = true;
    std::thread(run_worker).detach();
  }
}

pelmo::Result<void> check(const Request& r) {
  std::vector<AllowedOrigin> allow;
  {
    auto& w = worker();
    std::lock_guard lock(w.mutex);
    allow = w.allow;
  }
  // Not "not allowed": the page reads that as a facility missing altogether.
  if (!url_allowed(allow, r.url))
    return pelmo::fail(fmt::format("url outside the allow-list: {}", r.url.substr(0, 500)));
  if (!is_token(r.method)) return pelmo::fail("invalid method");
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name)) return pelmo::fail(fmt::format("invalid header name: {}", name.substr(0, 100)));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return pelmo::fail(fmt::format("invalid value of header {}", name));
  }
  return {};
}

void fetch(Request r, std::function<void(pelmo::Result<Response>)> done) {
  if (auto ok = check(r); !ok) return done(pelmo::fail(ok.error()));
  Transfer t;
  t.done = std::move(done);
  post([t = std::move(t), r = std::move(r)]() mutable { begin(std::move(t), r); });
}

void stream_open(std::string stream_id, Request r, StreamHandlers handlers) {
  if (auto ok = check(r); !ok) return handlers.on_head(pelmo::fail(ok.error()));
  Transfer t;
  t.stream_id = std::move(stream_id);
  t.stream = std::move(handlers);
  post([t = std::move(t), r = std::move(r)]() mutable { begin(std::move(t), r); });
}

void stream_abort(const std::string& stream_id) {
  post([stream_id] { abort_streams(stream_id); });
}

void abort_all_streams() {
  post([] { abort_streams(""); });
}

}  // namespace shell::http
