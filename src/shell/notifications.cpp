#include "shell/notifications.hpp"

#include <gio/gio.h>

#include <climits>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "file_log/file_log.hpp"
#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace shell::notifications {
namespace {

using nlohmann::json;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Pelmo HR";
constexpr const char* kIcon = "pelmo-desktop";  // the desktop entry's icon and name
constexpr int kCallTimeoutMs = 5000;
constexpr std::uint32_t kClosedByCall = 3;

struct Shown {
  Handlers handlers;
  std::string token;  // from ActivationToken, used by the action that follows it
};

// A native notification under a key: at most one call in flight, the newest text waiting.
struct Keyed {
  std::uint64_t serial = 0;  // tells a withdrawn key's late answer from a new one's
  std::uint32_t id = 0;
  bool in_flight = false;
  bool dismissed = false;  // the user closed it: not shown again until the key is withdrawn
  std::optional<pelmo::DesktopNotice> next;
};

// Main thread only.
struct State {
  GDBusConnection* bus = nullptr;  // the shared session bus, kept for the life of the process
  bool told_unavailable = false;
  std::map<std::uint32_t, Shown> shown;
  std::set<std::uint32_t> page_ids;  // shown for the page
  std::map<std::string, Keyed, std::less<>> keyed;
  std::uint64_t last_serial = 0;
};

State& state() {
  static State* s = new State();
  return *s;
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
               gpointer) {
  auto& s = state();
  std::string_view name = member;
  if (name == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(params, "(u&s)", &id, &token);
    if (auto it = s.shown.find(id); it != s.shown.end()) it->second.token = token;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    auto it = s.shown.find(id);
    if (it == s.shown.end()) return;
    std::string token = std::exchange(it->second.token, {});
    auto on_action = it->second.handlers.on_action;  // the handler may close and so erase it
    window::activate(token);
    if (on_action) on_action(key);
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    auto it = s.shown.find(id);
    if (it == s.shown.end()) return;
    auto on_closed = std::move(it->second.handlers.on_closed);
    s.shown.erase(it);
    s.page_ids.erase(id);
    if (on_closed) on_closed(reason);
  }
}

// The session bus with our subscription, or null where there is none.
GDBusConnection* bus() {
  auto& s = state();
  if (s.bus) return s.bus;
  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus) {
    if (!s.told_unavailable)
      file_log::warn("app_lib", "[notifications] no session bus: {}", error ? error->message : "unknown error");
    s.told_unavailable = true;
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_signal_subscribe(s.bus, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_signal, nullptr, nullptr);
  return s.bus;
}

// A service that is missing or does not answer is "unavailable"; anything else it says is kept.
std::string describe(GError* error) {
  bool unavailable = error->domain == G_IO_ERROR ||
                     (error->domain == G_DBUS_ERROR &&
                      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                       error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
                       error->code == G_DBUS_ERROR_TIMED_OUT || error->code == G_DBUS_ERROR_DISCONNECTED ||
                       error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                       error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED));
  g_dbus_error_strip_remote_error(error);
  auto& s = state();
  if (unavailable && !s.told_unavailable) {
    file_log::warn("app_lib", "[notifications] no notification service answers: {}", error->message);
    s.told_unavailable = true;
  }
  std::string text = unavailable ? "unavailable" : std::string("notifications: ") + error->message;
  g_error_free(error);
  return text;
}

guchar urgency_byte(Urgency u) {
  switch (u) {
    case Urgency::Low:
      return 0;
    case Urgency::Normal:
      return 1;
    case Urgency::Critical:
      return 2;
  }
  return 1;
}

GVariant* notify_args(const Notice& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& a : n.actions) {
    g_variant_builder_add(&actions, "s", a.key.c_str());
    g_variant_builder_add(&actions, "s", a.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency_byte(n.urgency)));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kIcon));
  // A critical warning stays until it is answered or withdrawn.
  gint32 expire = n.urgency == Urgency::Critical ? 0 : -1;
  return g_variant_new("(susssasa{sv}i)", kAppName, n.replaces_id, kIcon, n.title.c_str(), n.body.c_str(), &actions,
                       &hints, expire);
}

struct ShowCall {
  Handlers handlers;
  std::function<void(pelmo::Result<std::uint32_t>)> done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowCall> call(static_cast<ShowCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) return call->done(pelmo::fail(describe(error)));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // A replaced notification keeps its id and takes the new handlers.
  state().shown[id] = Shown{std::move(call->handlers), {}};
  call->done(id);
}

struct CloseCall {
  std::function<void(pelmo::Result<void>)> done;
};

void on_closed_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseCall> call(static_cast<CloseCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) return call->done(pelmo::fail(describe(error)));
  g_variant_unref(reply);
  call->done({});
}

// --- the keyed notifications of the native side (main thread) ---

void show_next(const std::string& key);

Notice notice_of(const pelmo::DesktopNotice& n, std::uint32_t replaces) {
  Notice out{n.title, n.body, Urgency::Critical, {}, replaces};
  for (const auto& [key, label] : n.actions) out.actions.push_back({key, label});
  return out;
}

void show_next(const std::string& key) {
  auto& keyed = state().keyed;
  auto it = keyed.find(key);
  if (it == keyed.end() || it->second.in_flight || !it->second.next) return;
  pelmo::DesktopNotice next = std::move(*it->second.next);
  it->second.next.reset();
  it->second.in_flight = true;
  std::uint64_t serial = it->second.serial;
  auto current = [key, serial]() -> Keyed* {
    auto found = state().keyed.find(key);
    return found != state().keyed.end() && found->second.serial == serial ? &found->second : nullptr;
  };
  Handlers h;
  h.on_action = next.on_action;
  h.on_closed = [current](std::uint32_t reason) {
    Keyed* entry = current();
    if (!entry) return;
    entry->id = 0;
    if (reason == 2) entry->dismissed = true;
  };
  show(notice_of(next, it->second.id), std::move(h), [key, current](pelmo::Result<std::uint32_t> r) {
    Keyed* found = current();
    if (!found) {
      // Withdrawn while the call was on its way.
      if (r) close(*r, [](const pelmo::Result<void>&) {});
      return;
    }
    found->in_flight = false;
    if (r) found->id = *r;
    show_next(key);
  });
}

pelmo::Result<Urgency> urgency_from(const std::optional<std::string>& text) {
  if (!text || *text == "normal") return Urgency::Normal;
  if (*text == "low") return Urgency::Low;
  if (*text == "critical") return Urgency::Critical;
  return pelmo::fail(
      "invalid args `urgency` for command `plugin:notifications|show`: expected low, normal or critical");
}

pelmo::Result<std::vector<Action>> actions_from(const json& raw) {
  std::vector<Action> out;
  auto it = raw.find("actions");
  if (it == raw.end() || it->is_null()) return out;
  const char* bad = "invalid args `actions` for command `plugin:notifications|show`: expected a list of {id, label}";
  if (!it->is_array()) return pelmo::fail(bad);
  for (const auto& a : *it) {
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("label") || !a["label"].is_string())
      return pelmo::fail(bad);
    out.push_back({a["id"].get<std::string>(), a["label"].get<std::string>()});
  }
  return out;
}

}  // namespace

void show(const Notice& notice, Handlers handlers, std::function<void(pelmo::Result<std::uint32_t>)> done) {
  GDBusConnection* b = bus();
  if (!b) return done(pelmo::fail("unavailable"));
  g_dbus_connection_call(b, kService, kPath, kInterface, "Notify", notify_args(notice), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified,
                         new ShowCall{std::move(handlers), std::move(done)});
}

void close(std::uint32_t id, std::function<void(pelmo::Result<void>)> done) {
  GDBusConnection* b = bus();
  if (!b) return done(pelmo::fail("unavailable"));
  // What we close ourselves is no news to whoever showed it.
  state().shown.erase(id);
  state().page_ids.erase(id);
  g_dbus_connection_call(b, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_closed_reply,
                         new CloseCall{std::move(done)});
}

void show_keyed(const std::string& key, const pelmo::DesktopNotice& notice) {
  post_main([key, notice] {
    auto& s = state();
    auto [it, fresh] = s.keyed.try_emplace(key);
    Keyed& entry = it->second;
    if (fresh) entry.serial = ++s.last_serial;
    if (entry.dismissed) return;
    entry.next = notice;
    show_next(key);
  });
}

void withdraw_keyed(const std::string& key) {
  post_main([key] {
    auto& keyed = state().keyed;
    auto it = keyed.find(key);
    if (it == keyed.end()) return;
    std::uint32_t id = it->second.in_flight ? 0 : it->second.id;
    keyed.erase(it);  // a call in flight closes what it shows once it returns
    if (id) close(id, [](const pelmo::Result<void>&) {});
  });
}

void show_for_page(const Notice& notice, std::function<void(pelmo::Result<std::uint32_t>)> done) {
  // The page's handlers name the id, known once the service answers.
  show(notice, {}, [done = std::move(done)](pelmo::Result<std::uint32_t> r) {
    if (r) {
      std::uint32_t id = *r;
      state().page_ids.insert(id);
      auto& shown = state().shown[id];
      shown.handlers.on_action = [id](const std::string& action) {
        bridge::emit("shell://notification-action", {{"id", id}, {"action", action}});
      };
      shown.handlers.on_closed = [id](std::uint32_t reason) {
        bridge::emit("shell://notification-closed", {{"id", id}, {"reason", reason}});
      };
    }
    done(std::move(r));
  });
}

void withdraw_page_notices() {
  std::set<std::uint32_t> ids = std::exchange(state().page_ids, {});
  for (std::uint32_t id : ids) close(id, [](const pelmo::Result<void>&) {});
}

const plugins::Table& commands() {
  static const plugins::Table t = {
      {"plugin:notifications|show",
       [](const Args& a, const bridge::Reply& reply) {
         Notice n;
         auto title = a.text("title");
         if (!title) return reply(pelmo::fail(title.error()));
         n.title = std::move(*title);
         auto body = a.optional_text("body");
         if (!body) return reply(pelmo::fail(body.error()));
         n.body = body->value_or("");
         auto urgency_text = a.optional_text("urgency");
         if (!urgency_text) return reply(pelmo::fail(urgency_text.error()));
         auto urgency = urgency_from(*urgency_text);
         if (!urgency) return reply(pelmo::fail(urgency.error()));
         n.urgency = *urgency;
         auto actions = actions_from(a.raw());
         if (!actions) return reply(pelmo::fail(actions.error()));
         n.actions = std::move(*actions);
         auto replaces = a.optional_unsigned_int("replaceId");
         if (!replaces) return reply(pelmo::fail(replaces.error()));
         if (*replaces && **replaces > UINT32_MAX)
           return reply(pelmo::fail("invalid args `replaceId` for command `plugin:notifications|show`: out of range"));
         n.replaces_id = static_cast<std::uint32_t>(replaces->value_or(0));
         show_for_page(n, [reply](pelmo::Result<std::uint32_t> r) {
           if (!r) return reply(pelmo::fail(r.error()));
           reply(json(*r));
         });
       }},
      {"plugin:notifications|close",
       [](const Args& a, const bridge::Reply& reply) {
         auto id = a.unsigned_int("id", UINT32_MAX);
         if (!id) return reply(pelmo::fail(id.error()));
         close(static_cast<std::uint32_t>(*id), [reply](const pelmo::Result<void>& r) {
           if (!r) return reply(pelmo::fail(r.error()));
           reply(json(nullptr));
         });
       }},
  };
  return t;
}

}  // namespace shell::notifications
