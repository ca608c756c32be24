#include "platform/linux/kwin_window.hpp"

#include <stdlib.h>

#include <chrono>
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
// Plasma 6 renamed the window in front and its signal (activeWindow, windowActivated; Plasma 5's
// activeClient and clientActivated are gone there): the script takes the names this KWin offers.
constexpr const char* kScript = R"JS(function report(window) {
  if (!window) {
    callDBus("{service}", "{path}", "{interface}", "Changed", "", "", 0);
    return;
  }
  callDBus("{service}", "{path}", "{interface}", "Changed", String(window.caption),
           String(window.resourceClass), window.pid | 0);
}
if (workspace.windowActivated) {
  workspace.windowActivated.connect(report);
  report(workspace.activeWindow);
} else {
  workspace.clientActivated.connect(report);
  report(workspace.activeClient);
}
)JS";

// Why the window in front is not known, as the employee is told.
constexpr const char* kNoKWin = "KWin does not answer on the session bus";
constexpr const char* kNoScripting = "KWin's scripting is not available";
constexpr const char* kNotOffered = "Pelmo HR Desktop could not hand KWin its window script";
constexpr const char* kNotLoaded = "KWin did not load Pelmo HR Desktop's window script";
constexpr const char* kNotRunning = "KWin did not run Pelmo HR Desktop's window script";

// A started script reports the window in front at once: one silent this long threw (on names
// this KWin lacks) or was never run.
constexpr auto kFirstReport = std::chrono::seconds(5);

struct State {
  std::mutex mutex;
  bool settled = false;
  std::optional<std::string> problem;  // none once the script has reported
  std::string kwin;                    // KWin's unique name: the only sender believed
  std::optional<ActiveWindow> active;
  // KWin reads the script some time after start() has answered; its first report says it has.
  // A script never run stays in its private folder.
  std::optional<std::filesystem::path> script_dir;
};

State& state() {
  static State* s = new State();  // its thread lives as long as the process
  return *s;
}

void settle(std::optional<std::string> problem) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.settled = true;
  s.problem = std::move(problem);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!sender || s.kwin.empty() || s.kwin != sender || g_strcmp0(method, "Changed") != 0) {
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
    // The script runs, also when its first report came later than allowed.
    s.settled = true;
    s.problem.reset();
    if (s.script_dir) {
      std::error_code ignored;
      std::filesystem::remove_all(*s.script_dir, ignored);
      s.script_dir.reset();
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
                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     3000, nullptr, nullptr);
}

std::optional<std::string> kwin_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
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

// What the probe holds; given back when KWin does not take the script.
struct Probe {
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::optional<std::filesystem::path> script;

  Probe() { g_main_context_push_thread_default(context); }
  ~Probe() {
    if (script) std::filesystem::remove_all(script->parent_path());
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

// Loads and starts the script; why not when KWin does not take it.
std::optional<std::string> load(Probe& p, const std::string& kwin) {
  p.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (p.node)
    p.registration =
        g_dbus_connection_register_object(p.bus, kPath, p.node->interfaces[0], &kVTable, nullptr, nullptr, nullptr);
  if (p.registration) p.script = write_script(g_dbus_connection_get_unique_name(p.bus));
  if (!p.script) return kNotOffered;
  GVariant* loaded = nullptr;
  // KWin takes its name before its scripting object is there: a session starting with the app
  // is given a few seconds.
  for (int attempt = 0; !loaded && attempt < 8; ++attempt) {
    if (attempt) g_usleep(500'000);
    // A script of an earlier run of this app may still be loaded: it reports to a name gone.
    if (GVariant* r = call_kwin(p.bus, "unloadScript", g_variant_new("(s)", kPluginName), "(b)")) g_variant_unref(r);
    loaded = call_kwin(p.bus, "loadScript", g_variant_new("(ss)", p.script->c_str(), kPluginName), "(i)");
  }
  if (!loaded) return kNoScripting;
  gint32 id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  if (id < 0) return kNotLoaded;
  {
    // Known before the script runs: its first report may come while start() is answered.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.kwin = kwin;
    s.script_dir = p.script->parent_path();
  }
  GVariant* started = call_kwin(p.bus, "start", nullptr, nullptr);
  if (!started) return kNotLoaded;
  g_variant_unref(started);
  p.script.reset();  // the first report removes it
  return std::nullopt;
}

gboolean first_report_overdue(gpointer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.settled) {
    s.settled = true;
    s.problem = kNotRunning;
  }
  return G_SOURCE_REMOVE;
}

void run() {
  Probe p;
  p.bus = open_bus(G_BUS_TYPE_SESSION);
  auto owner = p.bus ? kwin_owner(p.bus) : std::nullopt;
  if (!owner) return settle(kNoKWin);
  if (auto problem = load(p, *owner)) {
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.kwin.clear();
      s.script_dir.reset();  // the probe's to remove
    }
    return settle(std::move(problem));
  }
  GSource* overdue = g_timeout_source_new_seconds(static_cast<guint>(kFirstReport.count()));
  g_source_set_callback(overdue, first_report_overdue, nullptr, nullptr);
  g_source_attach(overdue, p.context);
  g_source_unref(overdue);
  GMainLoop* loop = g_main_loop_new(p.context, FALSE);
  g_main_loop_run(loop);  // for the rest of the process
}

void start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      settle(kNotOffered);
    }
  });
}

}  // namespace

std::optional<ActiveWindow> active_window() {
  start_once();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.settled || s.problem.has_value()) return std::nullopt;
  return s.active;
}

std::optional<std::string> script_problem() {
  start_once();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.settled ? s.problem : std::nullopt;
}

}  // namespace platform::kwin
