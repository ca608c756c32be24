#include "platform/linux/kwin_window.hpp"

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "platform/linux/bus.hpp"

namespace platform::kwin {
namespace {

constexpr const char* kPluginName = "pelmo-desktop-active-window";
constexpr const char* kPath = "/com/pelmo/hr/desktop/ActiveWindow";
constexpr const char* kInterface = "com.pelmo.hr.desktop.ActiveWindow";
constexpr const char* kIntrospection =
    "<node><interface name='com.pelmo.hr.desktop.ActiveWindow'>"
    "<method name='Changed'><arg type='s' name='caption' direction='in'/>"
    "<arg type='s' name='resourceClass' direction='in'/><arg type='i' name='pid' direction='in'/></method>"
    "</interface></node>";

// The script KWin runs: every activation (and the one in force now) is reported to `{service}`.
constexpr const char* kScript = R"JS(function report(client) {
  if (!client) {
    callDBus("{service}", "{path}", "{interface}", "Changed", "", "", 0);
    return;
  }
  callDBus("{service}", "{path}", "{interface}", "Changed", String(client.caption),
           String(client.resourceClass), client.pid | 0);
}
workspace.clientActivated.connect(report);
report(workspace.activeClient);
)JS";

enum class Probe { pending, available, unavailable };

struct State {
  std::mutex mutex;
  std::condition_variable probed;
  Probe probe = Probe::pending;
  std::string kwin;  // KWin's unique name: the only sender believed
  std::optional<ActiveWindow> active;
};

State& state() {
  static State* s = new State();  // its thread lives as long as the process
  return *s;
}

void settle(Probe probe, std::string kwin = {}) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.probe = probe;
    s.kwin = std::move(kwin);
  }
  s.probed.notify_all();
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!sender || s.kwin != sender || g_strcmp0(method, "Changed") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports the active window");
      return;
    }
    const gchar* caption = nullptr;
    const gchar* resource_class = nullptr;
    gint32 pid = 0;
    g_variant_get(parameters, "(&s&si)", &caption, &resource_class, &pid);
    if (!*caption && !*resource_class && pid == 0) {
      s.active.reset();
    } else {
      ActiveWindow w;
      w.title = caption;
      w.app_name = resource_class;
      w.process_id = pid > 0 ? static_cast<std::uint32_t>(pid) : 0;
      s.active = std::move(w);
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

GVariant* call_kwin(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, args,
                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
}

std::optional<std::string> kwin_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// Writes the script where only this user can change it before KWin reads it.
std::optional<std::filesystem::path> write_script(const std::string& service) {
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "pelmo-kwin-XXXXXX").string();
  if (!::mkdtemp(dir_pattern.data())) return std::nullopt;
  std::filesystem::path file = std::filesystem::path(dir_pattern) / "active-window.js";
  std::string text = replace_all(kScript, "{service}", service);
  text = replace_all(text, "{path}", kPath);
  text = replace_all(text, "{interface}", kInterface);
  std::ofstream(file) << text;
  return file;
}

void run() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = open_bus(G_BUS_TYPE_SESSION);
  auto owner = bus ? kwin_owner(bus) : std::nullopt;
  GDBusNodeInfo* node = owner ? g_dbus_node_info_new_for_xml(kIntrospection, nullptr) : nullptr;
  guint registration =
      node ? g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &kVTable, nullptr, nullptr, nullptr)
           : 0;
  auto script = registration ? write_script(g_dbus_connection_get_unique_name(bus)) : std::nullopt;
  GVariant* loaded = nullptr;
  // KWin takes its name before its scripting object is there: a session starting with the app
  // is given a few seconds.
  for (int attempt = 0; script && !loaded && attempt < 8; ++attempt) {
    if (attempt) g_usleep(500 * 1000);
    // A script of an earlier run of this app may still be loaded: it reports to a name gone.
    if (GVariant* r = call_kwin(bus, "unloadScript", g_variant_new("(s)", kPluginName), "(b)")) g_variant_unref(r);
    loaded = call_kwin(bus, "loadScript", g_variant_new("(ss)", script->c_str(), kPluginName), "(i)");
  }
  gint32 id = -1;
  if (loaded) {
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
  }
  GVariant* started = id >= 0 ? call_kwin(bus, "start", nullptr, nullptr) : nullptr;
  if (!started) {
    if (script) std::filesystem::remove_all(script->parent_path());
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return settle(Probe::unavailable);
  }
  g_variant_unref(started);
  std::filesystem::remove_all(script->parent_path());  // KWin has read it
  settle(Probe::available, *owner);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);  // for the rest of the process
}

void start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      settle(Probe::unavailable);
    }
  });
}

}  // namespace

bool available() {
  start_once();
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.probed.wait_for(lock, std::chrono::seconds(8), [&] { return s.probe != Probe::pending; });
  return s.probe == Probe::available;
}

std::optional<ActiveWindow> active_window() {
  start_once();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.probe != Probe::available) return std::nullopt;
  return s.active;
}

std::optional<std::string> script_problem() {
  start_once();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.probe != Probe::unavailable) return std::nullopt;
  return "KWin did not load Pelmo HR Desktop's window script";
}

}  // namespace platform::kwin
