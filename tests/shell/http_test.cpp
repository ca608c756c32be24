// The HTTP facility against a loopback server that the test runs.
#include "shell/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "http_exchange/exchange.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

shell::http::Request request(std::string url, std::string method = "GET") {
  shell::http::Request r;
  r.url = std::move(url);
  r.method = std::move(method);
  return r;
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 20; ++i) {
          std::string part = "part" + std::to_string(i) + ";";
          if (!sink.write(part.data(), part.size())) return false;
          std::this_thread::sleep_for(10ms);
        }
        sink.done();
        return true;
      });
    });
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        while (!stop_) {
          ++endless_writes_;
          if (!sink.write("x", 1)) {
            endless_closed_ = true;
            return false;
          }
          std::this_thread::sleep_for(5ms);
        }
        return false;
      });
    });
    // One piece, then silence longer than the time allowed to connect, then the rest.
    server_.Get("/quiet", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        if (!sink.write("a", 1)) return false;
        for (int i = 0; i < 1700 && !stop_; ++i) {
          if (!sink.is_writable()) {
            quiet_closed_ = true;
            return false;
          }
          std::this_thread::sleep_for(10ms);
        }
        sink.write("b", 1);
        sink.done();
        return true;
      });
    });
    server_.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        // "é€" split inside both characters.
        const std::string bytes = "\xC3\xA9\xE2\x82\xAC";
        sink.write(bytes.data(), 1);
        std::this_thread::sleep_for(20ms);
        sink.write(bytes.data() + 1, 2);
        std::this_thread::sleep_for(20ms);
        sink.write(bytes.data() + 3, 2);
        sink.done();
        return true;
      });
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content(req.body, "application/octet-stream");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(2s);
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    shell::http::set_allow_list({{"http", "127.0.0.1", port_, "/"}});
  }
  void TearDown() override {
    stop_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> endless_writes_{0};
  std::atomic<bool> endless_closed_{false};
  std::atomic<bool> quiet_closed_{false};
};

struct StreamLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;  // "head:200", "chunk:...", "end:" / "end:error"
  bool ended = false;

  shell::http::StreamHandlers handlers() {
    shell::http::StreamHandlers h;
    h.on_head = [this](pelmo::Result<shell::http::Head> head) {
      add(head ? "head:" + std::to_string(head->status) : "head-error:" + head.error(), !head);
    };
    h.on_chunk = [this](std::string t) { add("chunk:" + t, false); };
    h.on_end = [this](std::optional<std::string> e) { add("end:" + e.value_or(""), true); };
    return h;
  }
  void add(std::string e, bool last) {
    std::lock_guard l(m);
    events.push_back(std::move(e));
    if (last) ended = true;
    cv.notify_all();
  }
  bool wait_end(std::chrono::milliseconds d) {
    std::unique_lock l(m);
    return cv.wait_for(l, d, [&] { return ended; });
  }
  std::string body() {
    std::lock_guard l(m);
    std::string out;
    for (auto& e : events)
      if (e.rfind("chunk:", 0) == 0) out += e.substr(6);
    return out;
  }
};

TEST_F(Http, StreamDeliversHeadThenChunksInOrderThenEnd) {
  StreamLog log;
  shell::http::stream_open("a", request(url("/stream")), log.handlers());
  ASSERT_TRUE(log.wait_end(10s));
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "part" + std::to_string(i) + ";";
  EXPECT_EQ(log.body(), expected);
  std::lock_guard l(log.m);
  EXPECT_EQ(log.events.front(), "head:200");
  EXPECT_EQ(log.events.back(), "end:");
}

TEST_F(Http, AbortStopsTheTransfer) {
  StreamLog log;
  shell::http::stream_open("b", request(url("/endless")), log.handlers());
  for (int i = 0; i < 200 && log.body().size() < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(log.body().size(), 5u);
  shell::http::stream_abort("b");
  ASSERT_TRUE(log.wait_end(5s));
  {
    std::lock_guard l(log.m);
    EXPECT_EQ(log.events.back(), "end:aborted");
  }
  // The server sees the connection go: its writes stop.
  for (int i = 0; i < 300 && !endless_closed_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(endless_closed_);
  auto after = log.body().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.body().size(), after);
  shell::http::stream_abort("b");        // again: ignored
  shell::http::stream_abort("unknown");  // never opened: ignored
}

// The 15 s to connect end once the request is sent: an event stream may then be silent.
TEST_F(Http, ASilentStreamOutlivesTheTimeToConnect) {
  StreamLog log;
  shell::http::stream_open("q1", request(url("/quiet")), log.handlers());
  ASSERT_TRUE(log.wait_end(40s));
  EXPECT_EQ(log.body(), "ab");
  std::lock_guard l(log.m);
  EXPECT_EQ(log.events.back(), "end:");
}

TEST_F(Http, AbortWhileWaitingForTheNextPieceEndsAtOnce) {
  StreamLog log;
  shell::http::stream_open("q2", request(url("/quiet")), log.handlers());
  for (int i = 0; i < 500 && log.body().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(log.body(), "a");
  shell::http::stream_abort("q2");
  ASSERT_TRUE(log.wait_end(5s));
  {
    std::lock_guard l(log.m);
    EXPECT_EQ(log.events.back(), "end:aborted");
  }
  for (int i = 0; i < 1000 && !quiet_closed_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quiet_closed_) << "the connection was not let go";
}

TEST_F(Http, AbortingEveryStreamEndsThemAllAndLeavesFetchesAlone) {
  StreamLog first, second;
  shell::http::stream_open("sse-x-1", request(url("/endless")), first.handlers());
  shell::http::stream_open("sse-x-2", request(url("/endless")), second.handlers());
  for (int i = 0; i < 300 && (first.body().size() < 5 || second.body().size() < 5); ++i)
    std::this_thread::sleep_for(10ms);
  std::promise<pelmo::Result<shell::http::Response>> fetched;
  shell::http::fetch(request(url("/stream")),
                     [&](pelmo::Result<shell::http::Response> r) { fetched.set_value(std::move(r)); });
  shell::http::abort_all_streams();
  ASSERT_TRUE(first.wait_end(5s));
  ASSERT_TRUE(second.wait_end(5s));
  for (auto* log : {&first, &second}) {
    std::lock_guard l(log->m);
    EXPECT_EQ(log->events.back(), "end:aborted");
  }
  auto answer = fetched.get_future().get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->head.status, 200);
}

TEST_F(Http, MultiByteCharactersCutBetweenChunksArriveWhole) {
  StreamLog log;
  shell::http::stream_open("c", request(url("/utf8")), log.handlers());
  ASSERT_TRUE(log.wait_end(5s));
  EXPECT_EQ(log.body(), "\xC3\xA9\xE2\x82\xAC");
}

TEST_F(Http, RefusedUrlNeverConnects) {
  std::atomic<int> connections{0};
  httplib::Server other;
  other.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++connections;
    res.set_content("no", "text/plain");
  });
  int port = other.bind_to_any_port("127.0.0.1");
  std::thread t([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(1ms);
  std::promise<pelmo::Result<shell::http::Response>> p;
  shell::http::fetch(request("http://127.0.0.1:" + std::to_string(port) + "/"),
                     [&](pelmo::Result<shell::http::Response> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("outside the allow-list"), std::string::npos);
  StreamLog log;
  shell::http::stream_open("d", request("http://127.0.0.1:" + std::to_string(port) + "/"), log.handlers());
  ASSERT_TRUE(log.wait_end(1s));
  EXPECT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].rfind("head-error:url outside the allow-list", 0), 0u) << log.events[0];
  other.stop();
  t.join();
  EXPECT_EQ(connections, 0);
}

TEST_F(Http, FetchSendsBodyAndHeadersAndReturnsBinaryUntouched) {
  std::string body("\x00\xFF\x01binary", 9);
  std::promise<pelmo::Result<shell::http::Response>> p;
  auto req = request(url("/echo"), "POST");
  req.headers = {{"Authorization", "Bearer t"}};
  req.body = body;
  req.timeout_ms = 5000;
  shell::http::fetch(req, [&](pelmo::Result<shell::http::Response> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->head.status, 201);
  EXPECT_EQ(r->head.status_text, "Created");
  EXPECT_EQ(r->head.headers["x-seen-auth"], "Bearer t");
  EXPECT_EQ(r->body, body);
}

TEST_F(Http, TimeoutAndBadRequestsFail) {
  std::promise<pelmo::Result<shell::http::Response>> p;
  auto slow = request(url("/slow"));
  slow.timeout_ms = 200;
  shell::http::fetch(slow, [&](pelmo::Result<shell::http::Response> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "request timed out");
  EXPECT_FALSE(shell::http::check(request(url("/"), "GET\r\nX")).ok());
  struct {
    const char* name;
    const char* value;
    bool ok;
  } headers[] = {{"X", "a\r\nInjected: 1", false}, {"Bad Name", "v", false}, {"X-Ok", "v", true}};
  for (const auto& h : headers) {
    auto r = request(url("/"));
    r.headers = {{h.name, h.value}};
    EXPECT_EQ(shell::http::check(r).ok(), h.ok) << h.name;
  }
}

TEST(Utf8, CarryTable) {
  struct Case {
    std::string carry_in, data, text, carry_out;
  } cases[] = {
      {"", "abc", "abc", ""},
      {"", "a\xC3", "a", "\xC3"},
      {"\xC3", "\xA9z", "\xC3\xA9z", ""},
      {"", "\xE2\x82", "", "\xE2\x82"},
      {"", "\xF0\x9F\x98", "", "\xF0\x9F\x98"},
      {"", "\xFFok", "\xEF\xBF\xBDok", ""},  // invalid byte replaced
  };
  for (auto c : cases) {
    std::string carry = c.carry_in;
    EXPECT_EQ(shell::http::take_utf8(carry, c.data), c.text);
    EXPECT_EQ(carry, c.carry_out);
  }
}

TEST(ProxyResolver, FollowsTheEnvironmentAsCurlReadsIt) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    const char* url;
    const char* proxy;
  } cases[] = {
      {"nothing set", {}, "http://service.example/", "direct://"},
      {"http_proxy", {{"http_proxy", "http://p:3128"}}, "http://service.example/", "http://p:3128"},
      {"http_proxy is not for https", {{"http_proxy", "http://p:3128"}}, "https://service.example/", "direct://"},
      {"HTTP_PROXY is ignored", {{"HTTP_PROXY", "http://p:3128"}}, "http://service.example/", "direct://"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://s:3128"}}, "https://service.example/", "http://s:3128"},
      {"https_proxy wins over HTTPS_PROXY",
       {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
       "https://service.example/",
       "http://lower:1"},
      {"ALL_PROXY for any scheme", {{"ALL_PROXY", "socks5://a:1080"}}, "https://service.example/", "socks5://a:1080"},
      {"a scheme's own proxy before all_proxy",
       {{"all_proxy", "socks5://a:1080"}, {"http_proxy", "http://p:3128"}},
       "http://service.example/",
       "http://p:3128"},
      {"no_proxy host",
       {{"http_proxy", "http://p:3128"}, {"no_proxy", "localhost, .internal"}},
       "http://localhost/",
       "direct://"},
      {"no_proxy domain",
       {{"http_proxy", "http://p:3128"}, {"no_proxy", "localhost, .internal"}},
       "http://api.internal/",
       "direct://"},
      {"no_proxy leaves other hosts",
       {{"http_proxy", "http://p:3128"}, {"no_proxy", "localhost, .internal"}},
       "http://service.example/",
       "http://p:3128"},
      {"NO_PROXY *", {{"http_proxy", "http://p:3128"}, {"NO_PROXY", "*"}}, "http://service.example/", "direct://"},
  };
  for (const auto& c : cases) {
    GProxyResolver* resolver = http_exchange::new_proxy_resolver([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    if (!resolver) {  // none named: every connection goes direct
      EXPECT_STREQ("direct://", c.proxy) << c.name;
      continue;
    }
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, c.url, nullptr, &error);
    ASSERT_NE(proxies, nullptr) << c.name << ": " << (error ? error->message : "");
    EXPECT_STREQ(proxies[0], c.proxy) << c.name;
    g_strfreev(proxies);
    g_object_unref(resolver);
  }
}

}  // namespace
