#include "shell/bridge.hpp"

#include <atomic>
#include <deque>

#include "file_log/file_log.hpp"
#include "shell/main_thread.hpp"

namespace shell::bridge {
namespace {

constexpr std::size_t kMaxQueuedEvents = 1000;

std::string to_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Main-thread state of the event path.
struct Events {
  WebKitWebView* view = nullptr;
  bool page_ready = false;
  std::deque<std::string> pending;  // scripts waiting for a loaded page
};

Events& events() {
  static Events e;
  return e;
}

void evaluate(const std::string& script) {
  auto& e = events();
  webkit_web_view_evaluate_javascript(e.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  auto& e = events();
  if (event == WEBKIT_LOAD_STARTED) {
    e.page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    e.page_ready = true;
    std::deque<std::string> held;
    held.swap(e.pending);
    for (const auto& s : held) evaluate(s);
  }
}

const char* kScript = R"JS((() => {
  "use strict";
  if (window.__PELMO__) return;
  const settings = Object.freeze(__SETTINGS__);
  const post = (text) => window.webkit.messageHandlers.pelmo.postMessage(text);
  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(name), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject("arguments are not serialisable: " + (e && e.message));
    }
    return post(text).then(
      (r) => (typeof r === "string" ? JSON.parse(r) : null),
      (e) => { throw e && typeof e.message === "string" ? e.message : String(e); });
  }
  const listeners = new Map();
  // Events that arrive before the page listens are held, and replayed to each listener that
  // registers for them until shortly after the page's first listen call.
  let early = [];
  const call = (entry, event, payload) => {
    try { entry.handler(payload); } catch (e) { console.error("[bridge] listener of " + event + " failed:", e); }
  };
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set || set.size === 0) {
      if (early && early.length < 1000) early.push([event, payload]);
      return;
    }
    for (const entry of [...set]) {
      if (entry.pending) entry.pending.push(payload);
      else call(entry, event, payload);
    }
  }
  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("handler must be a function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler, pending: null };
    if (early) {
      // Replayed after listen returns, ahead of anything that arrives meanwhile.
      entry.pending = early.filter(([ev]) => ev === name).map(([, p]) => p);
      queueMicrotask(() => {
        const held = entry.pending;
        entry.pending = null;
        for (const p of held) if (listeners.get(name)?.has(entry)) call(entry, name, p);
      });
      if (!early.closing) {
        early.closing = true;
        setTimeout(() => { early = null; }, 1000);
      }
    }
    listeners.get(name).add(entry);
    return () => { listeners.get(name)?.delete(entry); };
  }
  Object.defineProperty(window, "__PELMO_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__PELMO__", { value: Object.freeze({ invoke, listen, settings }) });
})();)JS";

}  // namespace

struct Reply::State {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  State(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Runs on the main thread; consumes the references.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* ctx,
                     const pelmo::Result<nlohmann::json>& result) {
    if (result) {
      std::string text = to_text(*result);
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }

  void send(pelmo::Result<nlohmann::json> result) {
    if (answered.exchange(true)) return;
    auto* r = reply;
    auto* c = context;
    post_main([r, c, result = std::move(result)] { answer(r, c, result); });
  }

  ~State() {
    if (!answered.load()) send(pelmo::fail("the call ended without an answer"));
  }
};

void Reply::operator()(pelmo::Result<nlohmann::json> result) const {
  state_->send(std::move(result));
}

std::string bridge_script(const nlohmann::json& settings) {
  std::string s = kScript;
  s.replace(s.find("__SETTINGS__"), 12, to_text(settings));
  return s;
}

pelmo::Result<std::pair<std::string, nlohmann::json>> parse_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return pelmo::fail("malformed call: message too large");
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return pelmo::fail("malformed call: not JSON");
  if (!doc.is_object()) return pelmo::fail("malformed call: not an object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return pelmo::fail("malformed call: no command name");
  nlohmann::json args = nullptr;
  if (auto a = doc.find("args"); a != doc.end()) args = std::move(*a);
  return std::make_pair(cmd->get<std::string>(), std::move(args));
}

namespace {

struct Installed {
  Handler handler;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* installed = static_cast<Installed*>(data);
  Reply answer(std::make_shared<Reply::State>(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    answer(pelmo::fail("malformed call: expected JSON text"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto parsed = parse_message(text);
  if (!parsed) {
    answer(pelmo::fail(parsed.error()));
    return TRUE;
  }
  installed->handler(parsed->first, parsed->second, answer);
  return TRUE;
}

}  // namespace

void install(WebKitUserContentManager* manager, const nlohmann::json& settings, Handler handler) {
  auto* installed = new Installed{std::move(handler)};  // lives as long as the process
  g_signal_connect(manager, "script-message-with-reply-received::pelmo", G_CALLBACK(on_message),
                   installed);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "pelmo", nullptr);
  std::string script = bridge_script(settings);
  WebKitUserScript* us = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, us);
  webkit_user_script_unref(us);
}

void attach(WebKitWebView* view) {
  events().view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

bool emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = "window.__PELMO_DELIVER__&&window.__PELMO_DELIVER__(" + to_text(event) + "," +
                       to_text(payload) + ");";
  post_main([script = std::move(script), event] {
    auto& e = events();
    if (e.view && e.page_ready) {
      evaluate(script);
      return;
    }
    if (e.pending.size() >= kMaxQueuedEvents) {
      e.pending.pop_front();
      file_log::warn("app_lib", "[bridge] event queue full; dropped the oldest event");
    }
    e.pending.push_back(script);
  });
  return true;
}

}  // namespace shell::bridge
