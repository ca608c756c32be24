#include "platform/power_events.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "common/thread_name.hpp"
#include "platform/linux/bus.hpp"

namespace platform {

namespace {
constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";
constexpr const char* logind_session = "org.freedesktop.login1.Session";
constexpr const char* properties = "org.freedesktop.DBus.Properties";
constexpr int call_timeout_ms = 2000;

struct ScreenSaver {
  const char* name;
  const char* signal_path;  // null: any (KDE serves two)
  const char* call_path;
};
constexpr ScreenSaver screensavers[] = {{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "/org/gnome/ScreenSaver"},
                                        {"org.freedesktop.ScreenSaver", nullptr, "/ScreenSaver"}};

// A call's reply, or null; never starts a service that is not running.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, nullptr);
}

std::optional<bool> read_locked_hint(GDBusConnection* bus, const std::string& session) {
  g_autoptr(GVariant) reply =
      call(bus, logind, session.c_str(), properties, "Get", g_variant_new("(ss)", logind_session, "LockedHint"), "(v)");
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value);
}

std::string object_path_of(GVariant* reply) {
  if (!reply) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return path;
}

// The session logind names for the user's graphical display, "" when it names none.
std::string user_display_session(GDBusConnection* bus) {
  g_autoptr(GVariant) user =
      call(bus, logind, logind_path, logind_manager, "GetUser", g_variant_new("(u)", getuid()), "(o)");
  std::string user_path = object_path_of(user);
  if (user_path.empty()) return {};
  g_autoptr(GVariant) reply = call(bus, logind, user_path.c_str(), properties, "Get",
                                   g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)");
  if (!reply) return {};
  g_autoptr(GVariant) display = nullptr;
  g_variant_get(reply, "(v)", &display);
  if (!g_variant_is_of_type(display, G_VARIANT_TYPE("(so)"))) return {};
  const gchar* path = nullptr;
  g_variant_get(display, "(&s&o)", nullptr, &path);
  return g_strcmp0(path, "/") == 0 ? std::string() : std::string(path);
}

std::optional<bool> screensaver_active(GDBusConnection* bus, const char* owner, const ScreenSaver& saver) {
  g_autoptr(GVariant) reply = call(bus, owner, saver.call_path, saver.name, "GetActive", nullptr, "(b)");
  if (!reply) return std::nullopt;
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  return active != FALSE;
}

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
  // Our logind session, whose LockedHint is then the one word on locking; empty: none found.
  std::string session;

  void run();
  bool take_inhibitor();
  void release_inhibitor();
  bool find_own_session();
  void watch_lock();
  bool locked_now();
  void report_lock(bool locked) { hooks.on_signal(locked ? PowerSignal::locked : PowerSignal::unlocked); }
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

void on_session_properties(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  g_autoptr(GVariant) changed = nullptr;
  g_autofree const gchar** invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
  if (g_strcmp0(interface, logind_session) != 0) return;
  if (g_autoptr(GVariant) value = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN))
    watcher->report_lock(g_variant_get_boolean(value));
  else if (invalidated && g_strv_contains(invalidated, "LockedHint"))
    if (auto locked = read_locked_hint(connection, path)) watcher->report_lock(*locked);
}

void on_screensaver_active(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  watcher->report_lock(active);
}

// A screensaver that starts (again) says nothing about its state until it changes: ask it.
void on_screensaver_owner(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  auto* watcher = static_cast<PowerWatcher*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
  if (!*new_owner) return;
  for (const ScreenSaver& saver : screensavers)
    if (g_strcmp0(name, saver.name) == 0)
      if (auto active = screensaver_active(connection, new_owner, saver)) watcher->report_lock(*active);
}

}  // namespace

bool PowerWatcher::take_inhibitor() {
  if (inhibitor >= 0) return true;
  GUnixFDList* fds = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
      system_bus, logind, logind_path, logind_manager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Pelmo HR", "Tell the attendance interface before sleeping", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &fds, nullptr, nullptr);
  g_autoptr(GUnixFDList) owned_fds = fds;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
      inhibitor = g_unix_fd_list_get(fds, index, nullptr);
  }
  return inhibitor >= 0;
}

void PowerWatcher::release_inhibitor() {
  if (inhibitor >= 0) close(inhibitor);
  inhibitor = -1;
}

// Our session: XDG_SESSION_ID when the login set it, else logind's answer for our pid, else the
// user's display session (for a start outside the session's processes: autostart, a terminal
// multiplexer). Only a session whose LockedHint can be read counts.
bool PowerWatcher::find_own_session() {
  std::vector<std::string> candidates;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) {
    g_autoptr(GVariant) reply =
        call(system_bus, logind, logind_path, logind_manager, "GetSession", g_variant_new("(s)", id), "(o)");
    candidates.push_back(object_path_of(reply));
  }
  {
    g_autoptr(GVariant) reply = call(system_bus, logind, logind_path, logind_manager, "GetSessionByPID",
                                     g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)");
    candidates.push_back(object_path_of(reply));
  }
  candidates.push_back(user_display_session(system_bus));
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    if (read_locked_hint(system_bus, candidate)) {
      session = candidate;
      return true;
    }
  }
  return false;
}

// Subscribes to the one authority on locking: our session, else the screensavers.
void PowerWatcher::watch_lock() {
  if (find_own_session()) {
    system_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        system_bus, logind, properties, "PropertiesChanged", session.c_str(), logind_session, G_DBUS_SIGNAL_FLAGS_NONE,
        on_session_properties, this, nullptr));
    return;
  }
  if (!session_bus) return;
  for (const ScreenSaver& saver : screensavers) {
    session_subscriptions.push_back(
        g_dbus_connection_signal_subscribe(session_bus, saver.name, saver.name, "ActiveChanged", saver.signal_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_screensaver_active, this, nullptr));
    session_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        session_bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        saver.name, G_DBUS_SIGNAL_FLAGS_NONE, on_screensaver_owner, this, nullptr));
  }
}

// Read once the subscriptions are in place, so that no change falls between the two.
bool PowerWatcher::locked_now() {
  if (!session.empty()) return read_locked_hint(system_bus, session).value_or(false);
  if (!session_bus) return false;
  bool locked = false;
  for (const ScreenSaver& saver : screensavers)
    if (screensaver_active(session_bus, saver.name, saver).value_or(false)) locked = true;
  return locked;
}

void PowerWatcher::run() {
  g_main_context_push_thread_default(context);
  system_bus = open_bus(G_BUS_TYPE_SYSTEM);
  if (!system_bus) {
    hooks.on_no_bus();
  } else {
    system_subscriptions.push_back(
        g_dbus_connection_signal_subscribe(system_bus, logind, logind_manager, "PrepareForSleep", logind_path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr));
    hooks.on_power_registration(take_inhibitor());

    session_bus = open_bus(G_BUS_TYPE_SESSION);
    watch_lock();
    // The match rules go out without a reply; one round trip on each bus makes sure they are in
    // place before we say so.
    for (GDBusConnection* bus : {system_bus, session_bus}) {
      if (!bus) continue;
      g_autoptr(GVariant) id =
          call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, "(s)");
    }
    hooks.on_lock_known(locked_now());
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
    watcher->thread = std::thread([watcher] {
      pelmo::name_this_thread("pelmo-events");
      watcher->run();
    });
  } catch (const std::system_error& e) {
    StopPowerWatcher{}(watcher);
    return pelmo::fail(e.what());
  }
  return PowerWatch(watcher);
}

}  // namespace platform
