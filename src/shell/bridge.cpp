#include "shell/bridge.hpp"

#include <atomic>
#include <deque>

#include "file_log/file_log.hpp"
#include "shell/main_thread.hpp"
#include "shell/policy.hpp"

namespace shell::bridge {
namespace {

constexpr std::size_t kMaxQueuedEvents = 1000;

std::string to_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string to_text(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Main-thread state of the event path.
struct Events {
  WebKitWebView* view = nullptr;
  std::vector<std::string> origins;  // of the embedded interface
  bool page_ready = false;
  std::deque<std::string> pending;  // scripts waiting for a loaded page
};

Events& events() {
  static Events e;
  return e;
}

void evaluate(const std::string& script) {
  auto& e = events();
  webkit_web_view_evaluate_javascript(e.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  auto& e = events();
  if (event == WEBKIT_LOAD_STARTED) {
    e.page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(e.view);
    e.page_ready = uri && is_embedded_uri(uri, e.origins);
    if (!e.page_ready) return;
    std::deque<std::string> held;
    held.swap(e.pending);
    for (const auto& s : held) evaluate(s);
  }
}

// The page's own script world gets window.__PELMO__. Its calls cross, as DOM events, to the
// bridge's script world, the only world that can post to the native side; that world exists only
// in the window's own document of an embedded origin, so no other page and no frame can call.
const char* kPageScript = R"JS((() => {
  "use strict";
  if (window.__PELMO__) return;
  const settings = Object.freeze(__SETTINGS__);
  const waiting = new Map();
  let lastId = 0;
  window.addEventListener("__pelmo_reply__", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    const id = detail.slice(0, colon);
    const entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    const body = detail.slice(colon + 2);
    if (detail.charAt(colon + 1) === "r") entry.resolve(body === "" ? null : JSON.parse(body));
    else entry.reject(body);
  });
  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(name), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject("arguments are not serialisable: " + (e && e.message));
    }
    const id = String(++lastId);
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      const call = new CustomEvent("__pelmo_call__", { detail: id + ":" + text, cancelable: true });
      // The bridge's world cancels every call it takes; one nobody took gets its answer here.
      if (window.dispatchEvent(call)) {
        waiting.delete(id);
        reject("the native bridge is not available to this page");
      }
    });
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

const char* kWorldScript = R"JS((() => {
  "use strict";
  const origins = __ORIGINS__;
  if (window.top !== window || !origins.includes(location.origin)) return;
  const handler = window.webkit.messageHandlers.pelmo;
  const answer = (id, text) =>
    window.dispatchEvent(new CustomEvent("__pelmo_reply__", { detail: id + ":" + text }));
  window.addEventListener("__pelmo_call__", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    event.preventDefault();
    const colon = detail.indexOf(":");
    const id = detail.slice(0, colon);
    handler.postMessage(detail.slice(colon + 1)).then(
      (r) => answer(id, "r" + (typeof r === "string" ? r : "")),
      (e) => answer(id, "e" + (e && typeof e.message === "string" ? e.message : String(e))));
  });
})();)JS";

constexpr const char* kWorld = "pelmo-bridge";

std::string with(std::string script, std::string_view placeholder, const std::string& value) {
  script.replace(script.find(placeholder), placeholder.size(), value);
  return script;
}

}  // namespace

struct Reply::State {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  State(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Runs on the main thread; consumes the references. `result` is the answer's JSON text.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const pelmo::Result<std::string>& result) {
    if (result) {
      JSCValue* v = jsc_value_new_string(ctx, result->c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }

  void send(pelmo::Result<std::string> result) {
    if (answered.exchange(true)) return;
    auto* r = reply;
    auto* c = context;
    post_main([r, c, result = std::move(result)] { answer(r, c, result); });
  }

  ~State() {
    if (!answered.load()) send(pelmo::fail("the call ended without an answer"));
  }
};

template <class Json>
pelmo::Result<std::string> answer_text(const pelmo::Result<Json>& result) {
  if (!result) return pelmo::fail(result.error());
  return to_text(*result);
}

void Reply::operator()(const pelmo::Result<nlohmann::json>& result) const { state_->send(answer_text(result)); }
void Reply::operator()(const pelmo::Result<nlohmann::ordered_json>& result) const { state_->send(answer_text(result)); }
void Reply::operator()(const pelmo::Error& error) const { state_->send(error); }

std::string bridge_script(const nlohmann::json& settings) {
  return with(kPageScript, "__SETTINGS__", to_text(settings));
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

// The page the window shows when a call arrives: only the embedded interface may call.
bool from_embedded_page() {
  const auto& e = events();
  const char* uri = e.view ? webkit_web_view_get_uri(e.view) : nullptr;
  return uri && is_embedded_uri(uri, e.origins);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* installed = static_cast<Installed*>(data);
  Reply answer(std::make_shared<Reply::State>(reply, jsc_value_get_context(value)));
  if (!from_embedded_page()) {
    const char* uri = events().view ? webkit_web_view_get_uri(events().view) : nullptr;
    file_log::warn("app_lib", "[bridge] refused a call from {}", uri ? uri_origin(uri) : "no page");
    answer(pelmo::fail("refused: only the embedded interface may call native commands"));
    return TRUE;
  }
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

void add_script(WebKitUserContentManager* manager, const std::string& source, const std::vector<std::string>& origins,
                const char* world) {
  // WebKit's patterns name no port: the world's script checks the whole origin, port and all.
  std::vector<std::string> patterns;
  for (const auto& o : origins) {
    auto host_start = o.find("://");
    auto port = host_start == std::string::npos ? std::string::npos : o.find(':', host_start + 3);
    patterns.push_back(o.substr(0, port) + "/*");
  }
  std::vector<const char*> allow;
  allow.reserve(patterns.size() + 1);
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow.data(), nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install(WebKitUserContentManager* manager, const nlohmann::json& settings, std::vector<std::string> origins,
             Handler handler) {
  events().origins = std::move(origins);
  const auto& allowed = events().origins;
  auto* installed = new Installed{std::move(handler)};  // lives as long as the process
  g_signal_connect(manager, "script-message-with-reply-received::pelmo", G_CALLBACK(on_message), installed);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "pelmo", kWorld);
  add_script(manager, bridge_script(settings), allowed, nullptr);
  add_script(manager, with(kWorldScript, "__ORIGINS__", nlohmann::json(allowed).dump()), allowed, kWorld);
}

void attach(WebKitWebView* view) {
  events().view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

bool emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = "window.__PELMO_DELIVER__&&window.__PELMO_DELIVER__(" + to_text(nlohmann::json(event)) + "," +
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
