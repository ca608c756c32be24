#include "platform/power_events.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "platform/linux/bus.hpp"

namespace platform {

namespace {
constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";
constexpr const char* logind_session = "org.freedesktop.login1.Session";
constexpr int call_timeout_ms = 2000;

struct ScreenSaver {
  const char* name;
  const char* path;  // null: any (KDE serves two)
};
constexpr ScreenSaver screensavers[] = {{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
                                        {"org.freedesktop.ScreenSaver", nullptr}};
}  // namespace

struct PowerWatcher {
  PowerWatchHooks hooks;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  GDBusConnection* system_bus = nullptr;
  GDBusConnection* session_bus = nullptr;
  std::vector<guint> system_subscriptions;
  std::vector<guint> session_subscriptions;
  int inhibitor = -1;

  void run();
  bool take_inhibitor();
  void release_inhibitor();
  std::string own_session_path();
  void report_locked_hint(GVariant* value);
};

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(parameters, "(b)", &starting);
  if (starting) {
    watcher->hooks.on_signal(PowerSignal::sleep_starting);
    watcher->release_inhibitor();
  } else {
    watcher->hooks.on_signal(PowerSignal::sleep_ended);
    watcher->take_inhibitor();
  }
}

void on_session_properties(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  const gchar** invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
  if (g_strcmp0(interface, logind_session) == 0) {
    if (GVariant* value = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN)) {
      watcher->report_locked_hint(value);
      g_variant_unref(value);
    } else if (invalidated && g_strv_contains(invalidated, "LockedHint")) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, logind, path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", logind_session, "LockedHint"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
          call_timeout_ms, nullptr, nullptr);
      if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        watcher->report_locked_hint(value);
        g_variant_unref(value);
        g_variant_unref(reply);
      }
    }
  }
  g_variant_unref(changed);
  g_free(invalidated);
}

void on_screensaver_active(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  watcher->hooks.on_signal(active ? PowerSignal::locked : PowerSignal::unlocked);
}

}  // namespace

void PowerWatcher::report_locked_hint(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return;
  hooks.on_signal(g_variant_get_boolean(value) ? PowerSignal::locked : PowerSignal::unlocked);
}

bool PowerWatcher::take_inhibitor() {
  if (inhibitor >= 0) return true;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      system_bus, logind, logind_path, logind_manager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Pelmo HR", "Tell the attendance interface before sleeping", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &fds, nullptr, nullptr);
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) inhibitor = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (fds) g_object_unref(fds);
  return inhibitor >= 0;
}

void PowerWatcher::release_inhibitor() {
  if (inhibitor >= 0) close(inhibitor);
  inhibitor = -1;
}

// The session this process belongs to: XDG_SESSION_ID when the login set it, else logind's
// answer for our pid. Empty when neither is known.
std::string PowerWatcher::own_session_path() {
  GVariant* reply = nullptr;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id)
    reply = g_dbus_connection_call_sync(system_bus, logind, logind_path, logind_manager, "GetSession",
                                        g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                        call_timeout_ms, nullptr, nullptr);
  if (!reply)
    reply = g_dbus_connection_call_sync(system_bus, logind, logind_path, logind_manager, "GetSessionByPID",
                                        g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                                        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
  if (!reply) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string result = path;
  g_variant_unref(reply);
  return result;
}

void PowerWatcher::run() {
  g_main_context_push_thread_default(context);
  system_bus = open_bus(G_BUS_TYPE_SYSTEM);
  if (!system_bus) {
    hooks.on_no_bus();
  } else {
    system_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        system_bus, logind, logind_manager, "PrepareForSleep", logind_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_prepare_for_sleep, this, nullptr));
    hooks.on_power_registration(take_inhibitor());

    std::string session = own_session_path();
    if (!session.empty())
      system_subscriptions.push_back(g_dbus_connection_signal_subscribe(
          system_bus, logind, "org.freedesktop.DBus.Properties", "PropertiesChanged", session.c_str(),
          logind_session, G_DBUS_SIGNAL_FLAGS_NONE, on_session_properties, this, nullptr));
    session_bus = open_bus(G_BUS_TYPE_SESSION);
    if (session_bus)
      for (const ScreenSaver& saver : screensavers)
        session_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            session_bus, saver.name, saver.name, "ActiveChanged", saver.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_screensaver_active, this, nullptr));
    // The match rules go out without a reply; one round trip on each bus makes sure they are in
    // place before we say so.
    for (GDBusConnection* bus : {system_bus, session_bus}) {
      if (!bus) continue;
      GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
      if (id) g_variant_unref(id);
    }
    hooks.on_started();
    g_main_loop_run(loop);
  }

  for (guint id : system_subscriptions) g_dbus_connection_signal_unsubscribe(system_bus, id);
  for (guint id : session_subscriptions) g_dbus_connection_signal_unsubscribe(session_bus, id);
  release_inhibitor();
  if (session_bus) g_dbus_connection_close_sync(session_bus, nullptr, nullptr);
  if (system_bus) g_dbus_connection_close_sync(system_bus, nullptr, nullptr);
  g_clear_object(&session_bus);
  g_clear_object(&system_bus);
  // Let the closed connections' pending callbacks run out before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

void StopPowerWatcher::operator()(PowerWatcher* watcher) const {
  // Queued on the watcher's context (not run here), so it also stops a loop that has not
  // started running yet.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      watcher->loop, nullptr);
  g_source_attach(quit, watcher->context);
  g_source_unref(quit);
  if (watcher->thread.joinable()) watcher->thread.join();
  g_main_loop_unref(watcher->loop);
  g_main_context_unref(watcher->context);
  delete watcher;
}

pelmo::Result<PowerWatch> watch_power(PowerWatchHooks hooks) {
  auto* watcher = new PowerWatcher;
  watcher->hooks = std::move(hooks);
  watcher->context = g_main_context_new();
  watcher->loop = g_main_loop_new(watcher->context, FALSE);
  try {
    watcher->thread = std::thread([watcher] { watcher->run(); });
  } catch (const std::system_error& e) {
    StopPowerWatcher{}(watcher);
    return pelmo::fail(e.what());
  }
  return PowerWatch(watcher);
}

}  // namespace platform
