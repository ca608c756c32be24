#include "shell/plugins.hpp"

#include <glib.h>

#include <climits>
#include <functional>
#include <map>
#include <system_error>
#include <optional>
#include <thread>

#include "common/paths.hpp"
#include "platform/desktop_gaps.hpp"
#include "shell/args.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge.hpp"
#include "shell/http.hpp"
#include "shell/notifications.hpp"
#include "shell/opener.hpp"
#include "shell/secrets.hpp"
#include "shell/updater/updater.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

using nlohmann::json;

// Reads the arguments, or answers the failure and returns none.
#define TAKE(var, expr)                                     \
  auto var##_r = (expr);                                    \
  if (!var##_r) return reply(pelmo::fail(var##_r.error())); \
  auto var = std::move(*var##_r)  // NOLINT(bugprone-macro-parentheses): var is the name declared

void answer_void(const bridge::Reply& reply, const pelmo::Result<void>& r) {
  if (r)
    reply(json(nullptr));
  else
    reply(pelmo::fail(r.error()));
}

// A thread that cannot be started is an answer, not a crash of the main loop.
void on_worker(const bridge::Reply& reply, std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    reply(pelmo::fail("failed to spawn thread"));
  }
}

pelmo::Result<int> coordinate(const Args& a, const char* name) {
  auto v = a.signed_int(name);
  if (!v) return pelmo::fail(v.error());
  if (*v < INT_MIN / 2 || *v > INT_MAX / 2) return pelmo::fail(std::string("argument ") + name + " out of range");
  return static_cast<int>(*v);
}

// method, url, headers {name: value}, body or bodyBase64, timeoutMs.
pelmo::Result<http::Request> request_from(const std::string& command, const json& raw) {
  Args a(command, raw);
  http::Request r;
  auto url = a.text("url");
  if (!url) return pelmo::fail(url.error());
  r.url = *url;
  auto method = a.optional_text("method");
  if (!method) return pelmo::fail(method.error());
  if (*method) r.method = **method;
  if (raw.contains("headers") && !raw["headers"].is_null()) {
    auto h = a.object("headers");
    if (!h) return pelmo::fail(h.error());
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string())
        return pelmo::fail("invalid args `headers` for command `" + command + "`: values must be strings");
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  auto body = a.optional_text("body");
  if (!body) return pelmo::fail(body.error());
  auto b64 = a.optional_text("bodyBase64");
  if (!b64) return pelmo::fail(b64.error());
  if (*b64) {
    gsize len = 0;
    guchar* bytes = g_base64_decode((*b64)->c_str(), &len);
    r.body = std::string(reinterpret_cast<char*>(bytes), len);
    g_free(bytes);
  } else if (*body) {
    r.body = std::move(**body);
  }
  auto timeout = a.optional_unsigned_int("timeoutMs");
  if (!timeout) return pelmo::fail(timeout.error());
  if (*timeout) r.timeout_ms = static_cast<long>(std::min<std::uint64_t>(**timeout, 24ull * 3600 * 1000));
  return r;
}

json head_json(const http::Head& h) {
  return {{"status", h.status}, {"statusText", h.status_text}, {"headers", h.headers}};
}

json response_json(http::Response resp) {
  json out = head_json(resp.head);
  if (g_utf8_validate(resp.body.data(), static_cast<gssize>(resp.body.size()), nullptr)) {
    out["body"] = std::move(resp.body);
  } else {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(resp.body.data()), resp.body.size());
    out["body"] = "";
    out["bodyBase64"] = b64;
    g_free(b64);
  }
  return out;
}

const Table& table() {
  static const Table t = {
      {"plugin:http|fetch",
       [](const Args& a, const bridge::Reply& reply) {
         auto req = request_from("plugin:http|fetch", a.raw());
         if (!req) return reply(pelmo::fail(req.error()));
         http::fetch(std::move(*req), [reply](pelmo::Result<http::Response> r) {
           if (!r) return reply(pelmo::fail(r.error()));
           reply(response_json(std::move(*r)));
         });
       }},
      {"plugin:http|stream_open",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(id, a.text("streamId"));
         // An empty id would make the transfer a fetch, with nobody to answer.
         if (id.empty())
           return reply(pelmo::fail("invalid args `streamId` for command `plugin:http|stream_open`: empty"));
         auto req = request_from("plugin:http|stream_open", a.raw());
         if (!req) return reply(pelmo::fail(req.error()));
         http::StreamHandlers h;
         h.on_head = [reply](pelmo::Result<http::Head> head) {
           if (!head) return reply(pelmo::fail(head.error()));
           reply(head_json(*head));
         };
         h.on_chunk = [id](std::string text) {
           bridge::emit("shell://http-chunk", {{"streamId", id}, {"text", std::move(text)}});
         };
         h.on_end = [id](std::optional<std::string> error) {
           bridge::emit("shell://http-end", {{"streamId", id}, {"error", error ? json(*error) : json(nullptr)}});
         };
         http::stream_open(id, std::move(*req), std::move(h));
       }},
      {"plugin:http|stream_abort",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(id, a.text("streamId"));
         http::stream_abort(id);
         reply(json(nullptr));
       }},
      {"plugin:app|info",
       [](const Args&, const bridge::Reply& reply) {
         reply(json{{"name", "Pelmo HR"},
                    {"version", PELMO_VERSION},
                    {"identifier", pelmo::kAppIdentifier},
                    {"platform", "linux"},
                    {"arch", PELMO_ARCH}});
       }},
      // The desktop is asked over D-Bus, which may take a moment: not on the main loop.
      {"plugin:desktop|gaps",
       [](const Args&, const bridge::Reply& reply) {
         on_worker(reply, [reply] {
           auto gaps = platform::desktop_gaps();
           auto text = [](const std::optional<std::string>& why) { return why ? json(*why) : json(nullptr); };
           reply(json{{"activeWindow", text(gaps.active_window)}, {"screenshots", text(gaps.screenshots)}});
         });
       }},
      {"plugin:window|set_size",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(w, a.unsigned_int("width", 100000));
         TAKE(h, a.unsigned_int("height", 100000));
         window::set_size(static_cast<int>(w), static_cast<int>(h));
         reply(json(nullptr));
       }},
      {"plugin:window|set_position",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(x, coordinate(a, "x"));
         TAKE(y, coordinate(a, "y"));
         window::set_position(x, y);
         reply(json(nullptr));
       }},
      {"plugin:window|set_title",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(title, a.text("title"));
         window::set_title(title);
         reply(json(nullptr));
       }},
      {"plugin:window|set_always_on_top",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(on, a.boolean("value"));
         window::set_always_on_top(on);
         reply(json(nullptr));
       }},
      {"plugin:window|is_minimized",
       [](const Args&, const bridge::Reply& reply) {
         auto v = window::is_minimized();
         if (!v) return reply(pelmo::fail("window main does not exist"));
         reply(json(*v));
       }},
      {"plugin:window|is_focused",
       [](const Args&, const bridge::Reply& reply) {
         auto v = window::is_focused();
         if (!v) return reply(pelmo::fail("window main does not exist"));
         reply(json(*v));
       }},
      {"plugin:window|monitors", [](const Args&, const bridge::Reply& reply) { reply(window::monitors()); }},
      {"plugin:window|intercept_close",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(on, a.boolean("enabled"));
         window::intercept_close(on);
         reply(json(nullptr));
       }},
      {"plugin:window|destroy",
       [](const Args&, const bridge::Reply& reply) {
         reply(json(nullptr));
         window::destroy();
       }},
      {"plugin:autostart|is_enabled",
       [](const Args&, const bridge::Reply& reply) {
         auto r = autostart::is_enabled();
         if (!r) return reply(pelmo::fail(r.error()));
         reply(json(*r));
       }},
      {"plugin:autostart|enable",
       [](const Args&, const bridge::Reply& reply) { answer_void(reply, autostart::enable()); }},
      {"plugin:autostart|disable",
       [](const Args&, const bridge::Reply& reply) { answer_void(reply, autostart::disable()); }},
      {"plugin:opener|open_url",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(url, a.text("url"));
         answer_void(reply, open_url(url));
       }},
      // Both block on the network (a download may take long): they run on a worker of their own
      // and answer from there, keeping the main thread free.
      {"plugin:updater|check",
       [](const Args&, const bridge::Reply& reply) {
         on_worker(reply, [reply] {
           auto r = updater::check();
           if (!r) return reply(pelmo::fail(r.error()));
           if (!*r) return reply(json(nullptr));
           reply(json{{"version", (*r)->version}, {"notes", (*r)->notes}, {"date", (*r)->date}});
         });
       }},
      {"plugin:updater|download_and_install",
       [](const Args&, const bridge::Reply& reply) {
         on_worker(reply, [reply] {
           auto r = updater::download_and_install([](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
             bridge::emit("shell://update-progress",
                          json{{"downloaded", downloaded}, {"total", total ? json(*total) : json(nullptr)}});
           });
           answer_void(reply, r);
         });
       }},
      {"plugin:secrets|get",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(name, a.text("name"));
         secrets::get(name, [reply](pelmo::Result<std::optional<std::string>> r) {
           if (!r) return reply(pelmo::fail(r.error()));
           reply(*r ? json(**r) : json(nullptr));
         });
       }},
      {"plugin:secrets|set",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(name, a.text("name"));
         TAKE(value, a.text("value"));
         secrets::set(name, value, [reply](const pelmo::Result<void>& r) { answer_void(reply, r); });
       }},
      {"plugin:secrets|delete",
       [](const Args& a, const bridge::Reply& reply) {
         TAKE(name, a.text("name"));
         secrets::remove(name, [reply](const pelmo::Result<void>& r) { answer_void(reply, r); });
       }},
  };
  return t;
}

}  // namespace

void dispatch(const std::string& name, const json& args, const bridge::Reply& reply) {
  const Handler* handler = nullptr;
  for (const Table* t : {&table(), &notifications::commands()})
    if (auto it = t->find(name); it != t->end()) handler = &it->second;
  if (!handler) return reply(pelmo::fail(unknown_command(name)));
  Args a(name, args);
  if (auto ok = a.check_object(); !ok) return reply(pelmo::fail(ok.error()));
  (*handler)(a, reply);
}

}  // namespace shell::plugins
