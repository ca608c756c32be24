#include "shell/http.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.hpp"

namespace shell::http {
namespace {

constexpr long kDefaultTimeoutMs = 120'000;
constexpr long kConnectTimeoutMs = 15'000;
constexpr int kIdleWaitMs = 3'600'000;  // an hour: the worker's wait when no deadline is nearer
constexpr std::size_t kMaxResponseBytes = 64u << 20;
// An abort of every stream (a stream's id is never empty: an empty one is a fetch).
const std::string kEveryStream;

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Request request;
  std::string stream_id;  // empty: a fetch
  std::function<void(pelmo::Result<Response>)> done;
  StreamHandlers stream;
  Head head;
  bool head_sent = false;
  bool too_large = false;
  std::string body;
  std::string carry;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

struct Worker {
  std::mutex mutex;
  std::vector<AllowedOrigin> allow;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::vector<std::string> aborts;
  CURLM* multi = nullptr;
  bool started = false;
};

Worker& worker() {
  static Worker* w = new Worker();  // the worker thread runs until the process ends
  return *w;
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

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

void send_head(Transfer& t) {
  if (t.head_sent) return;
  t.head_sent = true;
  if (!t.stream_id.empty() && t.stream.on_head) t.stream.on_head(t.head);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 100 Continue): its own status and headers.
    t.head = Head{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      t.head.status_text = sp2 == std::string_view::npos ? "" : trim(rest.substr(sp2 + 1));
    }
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = code;
  } else if (trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = code;
    if (code >= 200) send_head(t);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto name = lower(std::string(line.substr(0, colon)));
    auto value = trim(line.substr(colon + 1));
    auto& h = t.head.headers;
    if (h.contains(name))
      h[name] = h[name].get<std::string>() + ", " + value;
    else
      h[name] = value;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view bytes(data, size * n);
  if (t.stream_id.empty()) {
    if (t.body.size() + bytes.size() > kMaxResponseBytes) {
      t.too_large = true;
      return 0;
    }
    t.body.append(bytes);
    return bytes.size();
  }
  send_head(t);
  auto text = take_utf8(t.carry, bytes);
  if (!text.empty() && t.stream.on_chunk) t.stream.on_chunk(std::move(text));
  return bytes.size();
}

std::string transport_error(const Transfer& t, CURLcode rc) {
  if (t.too_large) return "response too large";
  if (rc == CURLE_OPERATION_TIMEDOUT) return "request timed out";
  std::string detail = t.error[0] ? t.error : curl_easy_strerror(rc);
  return fmt::format("request failed: {}", trim(detail));
}

std::unique_ptr<Transfer> prepare(Request r) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(r);
  t->easy = curl_easy_init();
  if (!t->easy) return nullptr;
  CURL* e = t->easy;
  const auto& q = t->request;
  curl_easy_setopt(e, CURLOPT_URL, q.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: a redirect could lead outside the allow-list.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (q.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (q.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, q.method.c_str());
  }
  if (q.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body->size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, q.body->c_str());
    if (q.method == "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  }
  bool has_expect = false;
  for (const auto& [name, value] : q.headers) {
    t->header_list = curl_slist_append(t->header_list, fmt::format("{}: {}", name, value).c_str());
    has_expect |= lower(name) == "expect";
  }
  // No "Expect: 100-continue" round trip unless the page asked for it.
  if (!has_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, q.timeout_ms > 0 ? q.timeout_ms : kDefaultTimeoutMs);
  return t;
}

void finish(std::unique_ptr<Transfer> t, std::optional<std::string> error) {
  if (t->stream_id.empty()) {
    if (error) {
      t->done(pelmo::fail(*error));
    } else {
      t->done(Response{t->head, std::move(t->body)});
    }
    return;
  }
  if (!t->head_sent) {
    t->head_sent = true;
    if (error) {
      if (t->stream.on_head) t->stream.on_head(pelmo::fail(*error));
      return;
    }
    if (t->stream.on_head) t->stream.on_head(t->head);
  }
  if (!t->carry.empty() && t->stream.on_chunk) {
    char* rest = g_utf8_make_valid(t->carry.data(), static_cast<gssize>(t->carry.size()));
    t->stream.on_chunk(rest);
    g_free(rest);
  }
  if (t->stream.on_end) t->stream.on_end(std::move(error));
}

void run_worker() {
  pelmo::name_this_thread("pelmo-http");
  auto& w = worker();
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> added;
    std::vector<std::string> aborts;
    {
      std::lock_guard lock(w.mutex);
      added.swap(w.incoming);
      aborts.swap(w.aborts);
    }
    for (auto& t : added) {
      CURL* e = t->easy;
      curl_multi_add_handle(w.multi, e);
      active.emplace(e, std::move(t));
    }
    for (const auto& id : aborts) {
      for (auto it = active.begin(); it != active.end();) {
        bool match = id == kEveryStream ? !it->second->stream_id.empty() : it->second->stream_id == id;
        if (!match) {
          ++it;
          continue;
        }
        curl_multi_remove_handle(w.multi, it->first);
        auto t = std::move(it->second);
        it = active.erase(it);
        finish(std::move(t), "aborted");
        if (id != kEveryStream) break;
      }
    }
    int running = 0;
    curl_multi_perform(w.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(w.multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      CURLcode rc = m->data.result;
      curl_multi_remove_handle(w.multi, e);
      auto it = active.find(e);
      if (it == active.end()) continue;
      auto t = std::move(it->second);
      active.erase(it);
      std::optional<std::string> error;
      if (rc != CURLE_OK) error = transport_error(*t, rc);
      finish(std::move(t), std::move(error));
    }
    // libcurl shortens the wait to its own next deadline (time-outs, retries); new transfers and
    // aborts wake it with curl_multi_wakeup. Nothing else needs the thread, so it sleeps until then.
    curl_multi_poll(w.multi, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

void enqueue(std::unique_ptr<Transfer> t) {
  auto& w = worker();
  std::lock_guard lock(w.mutex);
  w.incoming.push_back(std::move(t));
  curl_multi_wakeup(w.multi);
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
    curl_global_init(CURL_GLOBAL_DEFAULT);
    w.multi = curl_multi_init();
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
  auto t = prepare(std::move(r));
  if (!t) return done(pelmo::fail("request failed: no transfer handle"));
  t->done = std::move(done);
  enqueue(std::move(t));
}

void stream_open(std::string stream_id, Request r, StreamHandlers handlers) {
  if (auto ok = check(r); !ok) return handlers.on_head(pelmo::fail(ok.error()));
  auto t = prepare(std::move(r));
  if (!t) return handlers.on_head(pelmo::fail("request failed: no transfer handle"));
  t->stream_id = std::move(stream_id);
  t->stream = std::move(handlers);
  // Streams have no overall time limit unless asked for (event streams stay open), and ask for
  // no compression: a compressing server holds back small pieces.
  if (t->request.timeout_ms <= 0) curl_easy_setopt(t->easy, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(t->easy, CURLOPT_ACCEPT_ENCODING, nullptr);
  enqueue(std::move(t));
}

void stream_abort(const std::string& stream_id) {
  auto& w = worker();
  std::lock_guard lock(w.mutex);
  // An abort for a stream still waiting in the queue drops it there.
  for (auto it = w.incoming.begin(); it != w.incoming.end(); ++it) {
    if ((*it)->stream_id == stream_id) {
      auto t = std::move(*it);
      w.incoming.erase(it);
      finish(std::move(t), "aborted");
      return;
    }
  }
  w.aborts.push_back(stream_id);
  if (w.multi) curl_multi_wakeup(w.multi);
}

void abort_all_streams() {
  auto& w = worker();
  std::lock_guard lock(w.mutex);
  for (auto it = w.incoming.begin(); it != w.incoming.end();) {
    if ((*it)->stream_id.empty()) {
      ++it;
      continue;
    }
    auto t = std::move(*it);
    it = w.incoming.erase(it);
    finish(std::move(t), "aborted");
  }
  w.aborts.push_back(kEveryStream);
  if (w.multi) curl_multi_wakeup(w.multi);
}

}  // namespace shell::http
