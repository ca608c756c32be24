// GNOME Shell under Wayland, for real: one headless shell for the whole run (it takes a few
// seconds to start), on private session and system buses, with both copies of the extension
// installed by the package's own install rules, their lists of callers naming this test program,
// and turned on through the package's own dconf defaults; the shell loads the copy meant for it.
// Input comes through Mutter's RemoteDesktop, as from a person.
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/temp_dir.hpp"
#include "fixtures.hpp"
#include "jpeg.hpp"
#include "macos_input/macos_input.hpp"
#include "monitoring/monitoring.hpp"
#include "platform/active_window.hpp"
#include "platform/idle.hpp"
#include "platform/imaging.hpp"
#include "platform/linux/gnome_shell.hpp"
#include "platform/linux/gnome_window.hpp"
#include "platform/linux/portal_capture.hpp"
#include "platform/screen_capture.hpp"
#include "wayland_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The copies for GNOME Shell 43 and 44 and for 45 and later.
constexpr const char* kUuids[] = {"pelmo-desktop@hr.pelmo.com", "pelmo-desktop-45@hr.pelmo.com"};
constexpr const char* kExtensionPath = "/com/pelmo/hr/desktop/Shell";
constexpr const char* kExtensionInterface = "com.pelmo.hr.desktop.Shell";
// evdev key codes
constexpr guint32 kKeyEscape = 1;
constexpr guint32 kKeyLeftShift = 42;

// Runs a program to completion; its exit status and what it wrote to stderr.
std::pair<int, std::string> run_for_stderr(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar* err = nullptr;
  gint status = -1;
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, &err, &status, nullptr))
    return {-1, ""};
  std::string text = err ? err : "";
  g_free(err);
  return {status, text};
}

GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                     nullptr, nullptr);
}

class GnomeShell {
 public:
  GnomeShell() {
    if (::access("/usr/bin/gnome-shell", X_OK) != 0) {
      why_not_ = "gnome-shell is not installed";
      return;
    }
    const fs::path runtime = dir_ / "run", config = dir_ / "config", system = dir_ / "usr";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    if (!install_extensions(system)) {
      fault_ = "the package's install rules did not install the extension";
      return;
    }
    // The package's dconf defaults, compiled as `dconf update` does, in a profile of their own.
    if (fixtures::run({"dconf", "compile", (dir_ / "db").string(), PELMO_SOURCE_DIR "/packaging/dconf/local.d"}) != 0) {
      why_not_ = "dconf compile failed (dconf-cli missing?)";
      return;
    }
    std::ofstream(dir_ / "profile") << "user-db:user\nfile-db:" << (dir_ / "db").string() << "\n";

    const std::vector<std::string> session = {"env",
                                              "-i",
                                              "HOME=" + dir_.path().string(),
                                              "XDG_RUNTIME_DIR=" + runtime.string(),
                                              "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                              "XDG_DATA_DIRS=" + (system / "share").string() + ":/usr/share",
                                              "XDG_CONFIG_HOME=" + config.string(),
                                              "DCONF_PROFILE=" + (dir_ / "profile").string(),
                                              "PATH=/usr/bin:/bin",
                                              "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                                              "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(),
                                              "XDG_SESSION_TYPE=wayland",
                                              "XDG_CURRENT_DESKTOP=GNOME",
                                              "NO_AT_BRIDGE=1"};
    // What the session bus would start on demand: the writer of the user's settings, so that the
    // shell can turn an extension off and on.
    auto argv = [&](std::initializer_list<std::string> program) {
      std::vector<std::string> all = session;
      all.insert(all.end(), program);
      return all;
    };
    dconf_ = fixtures::Process(argv({"/usr/libexec/dconf-service"}), {}, /*quiet=*/true);
    shell_ = fixtures::Process(
        argv({"gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024"}), {},
        /*quiet=*/true);
    socket_ = (runtime / "wayland-0").string();
    runtime_ = runtime.string();

    // What the app's environment holds in a GNOME Wayland session.
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_.address().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("SWAYSOCK");

    bus_ = g_dbus_connection_new_for_address_sync(
        session_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_ || !fixtures::eventually([&] { return shell_version() && fs::exists(socket_); }, 30s)) {
      why_not_ = "headless gnome-shell did not start here within 30 s";
      return;
    }
    // A shell that runs without the extension's object is the extension's fault, not the machine's.
    if (!fixtures::eventually(
            [&] {
              GVariant* r = call(bus_, "org.gnome.Shell", kExtensionPath, kExtensionInterface, "ActiveWindow", nullptr,
                                 "(bssuii)");
              if (r) g_variant_unref(r);
              return r != nullptr;
            },
            10s)) {
      fault_ = "the shell runs but its extension does not answer this test program";
      return;
    }
    if (!start_remote_desktop()) {
      why_not_ = "Mutter's RemoteDesktop did not answer";
      return;
    }
    // It starts in the overview, where no window has the focus, a moment after it answers on the
    // bus; Escape leaves it once its opening animation is over.
    (void)fixtures::eventually([&] { return overview_active(); }, 10s);
    const bool left_overview = fixtures::eventually(
        [&] {
          if (!overview_active()) return true;
          press(kKeyEscape);
          g_usleep(300'000);
          return false;
        },
        15s);
    if (!left_overview) why_not_ = "the shell stayed in its overview";
  }

  ~GnomeShell() {
    if (bus_) g_object_unref(bus_);  // ends the RemoteDesktop session
  }

  // Empty when the shell runs with the extension; else why it cannot here (a skip), or what is
  // wrong with the extension (a failure).
  const std::string& why_not() const { return why_not_; }
  const std::string& fault() const { return fault_; }
  const std::string& socket() const { return socket_; }
  const std::string& runtime_dir() const { return runtime_; }
  GDBusConnection* bus() const { return bus_; }
  const std::string& bus_address() const { return session_.address(); }

  // The shell's account of an extension (GetExtensionInfo's a{sv}, owned by the caller); null when
  // it does not answer.
  GVariant* extension_info(const char* uuid) {
    GVariant* r = call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                       g_variant_new("(s)", uuid), "(a{sv})");
    if (!r) return nullptr;
    GVariant* info = g_variant_get_child_value(r, 0);
    g_variant_unref(r);
    return info;
  }

  // Turns an extension on or off as the Extensions app does: the shell writes the user's setting.
  bool turn(const std::string& uuid, bool on) {
    GVariant* r = call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                       on ? "EnableExtension" : "DisableExtension", g_variant_new("(s)", uuid.c_str()), "(b)");
    if (!r) return false;
    gboolean done = FALSE;
    g_variant_get(r, "(b)", &done);
    g_variant_unref(r);
    return done;
  }

  int major() {
    GVariant* r = call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
    if (!r) return 0;
    GVariant* version = nullptr;
    g_variant_get(r, "(v)", &version);
    const int major = std::atoi(g_variant_get_string(version, nullptr));
    g_variant_unref(version);
    g_variant_unref(r);
    return major;
  }

  // A key pressed and released through RemoteDesktop.
  bool press(guint32 key) {
    for (gboolean down : {gboolean{TRUE}, gboolean{FALSE}}) {
      GVariant* r = call(bus_, "org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode",
                         g_variant_new("(ub)", key, down), nullptr);
      if (!r) return false;
      g_variant_unref(r);
    }
    return true;
  }

 private:
  // Both copies as the package installs them (its install rules, this component alone), answering
  // this test program as the package's answer the app.
  bool install_extensions(const fs::path& prefix) {
    fixtures::Process install({PELMO_CMAKE_COMMAND, "--install", PELMO_BINARY_DIR, "--component",
                               "gnome-shell-extension", "--prefix", prefix.string()},
                              {}, /*quiet=*/true);
    if (install.wait() != 0) return false;
    for (const char* uuid : kUuids) {
      const fs::path copy = prefix / "share/gnome-shell/extensions" / uuid;
      if (!fs::exists(copy / "extension.js") || !fs::exists(copy / "service.js")) return false;
      // python3 too, for the cases of a listed program that does not run alone.
      std::ofstream(copy / "callers", std::ios::trunc) << fs::read_symlink("/proc/self/exe").string() << "\n"
                                                       << fs::canonical("/usr/bin/python3").string() << "\n";
    }
    return true;
  }

  bool shell_version() {
    GVariant* r = call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  bool overview_active() {
    GVariant* r = call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), "(v)");
    if (!r) return true;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    bool active = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(r);
    return active;
  }

  bool start_remote_desktop() {
    GVariant* created = call(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (!created) return false;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    remote_session_ = path;
    g_variant_unref(created);
    GVariant* started = call(bus_, "org.gnome.Mutter.RemoteDesktop", remote_session_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
    if (started) g_variant_unref(started);
    return started != nullptr;
  }

  pelmo::testing::TempDir dir_;
  fixtures::DBusDaemon system_{"system"};
  fixtures::DBusDaemon session_{"session"};
  fixtures::Process dconf_, shell_;
  GDBusConnection* bus_ = nullptr;
  std::string socket_, runtime_, remote_session_, why_not_, fault_;
};

std::unique_ptr<GnomeShell> running_shell;

// The shell, started by the first test that needs it.
GnomeShell& shell() {
  if (!running_shell) running_shell = std::make_unique<GnomeShell>();
  return *running_shell;
}

class StopTheShell : public ::testing::Environment {
 public:
  void TearDown() override { running_shell.reset(); }
};
const auto* const stop_the_shell = ::testing::AddGlobalTestEnvironment(new StopTheShell);

#define REQUIRE_SHELL()                                              \
  if (!shell().fault().empty()) FAIL() << shell().fault();           \
  if (!shell().why_not().empty()) GTEST_SKIP() << shell().why_not(); \
  static_assert(true)

std::uint64_t idle_now() { return macos_input::get_idle_time(); }

TEST(GnomeShellIdle, RisesWithoutInputAndFallsWithAKey) {
  REQUIRE_SHELL();
  EXPECT_EQ(platform::idle_source(), "mutter");
  auto window = fixtures::wayland_window(shell().socket(), shell().runtime_dir(), {"pelmo.probe.idle", "Idle probe"});
  ASSERT_TRUE(fixtures::eventually([] { return fixtures::front_is("Idle probe"); }, 15s));
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() >= 3; }, 10s)) << "idle stayed at " << idle_now();

  ASSERT_TRUE(shell().press(kKeyLeftShift));
  const auto typed = std::chrono::steady_clock::now();
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() == 0; }, 2s)) << "idle still " << idle_now();
  EXPECT_LE(std::chrono::steady_clock::now() - typed, 2s);
}

// Counts the extension's FocusChanged signals from the shell's own unique name.
struct FocusSignals {
  int seen = 0;
  guint id = 0;

  explicit FocusSignals(GDBusConnection* bus, const std::string& shell_name) : bus_(bus) {
    id = g_dbus_connection_signal_subscribe(
        bus, shell_name.c_str(), kExtensionInterface, "FocusChanged", kExtensionPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer self) {
          // No window data travels with it.
          if (g_variant_n_children(args) == 0) ++static_cast<FocusSignals*>(self)->seen;
        },
        this, nullptr);
  }
  ~FocusSignals() { g_dbus_connection_signal_unsubscribe(bus_, id); }

  int pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return seen;
  }

 private:
  GDBusConnection* bus_;
};

std::string shell_owner(GDBusConnection* bus) {
  GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                     g_variant_new("(s)", "org.gnome.Shell"), "(s)");
  if (!r) return "";
  const gchar* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

TEST(GnomeShellWindow, TheFocusedWindowWithItsRealPidAndAChangeOfFocus) {
  REQUIRE_SHELL();
  EXPECT_EQ(platform::active_window_source(), "gnome-shell");
  FocusSignals signals(shell().bus(), shell_owner(shell().bus()));

  fixtures::Process first, second;
  ASSERT_NO_FATAL_FAILURE(fixtures::open_two_windows(shell().socket(), shell().runtime_dir(), first, second));
  EXPECT_TRUE(fixtures::eventually([&] { return signals.pending() >= 2; }, 5s)) << signals.seen;

  second.stop();
  EXPECT_TRUE(fixtures::eventually([] { return fixtures::front_is("First window"); }, 10s));
  auto w = platform::active_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->app_name, "pelmo.probe.first");
  EXPECT_EQ(w->process_id, static_cast<std::uint32_t>(first.pid()));
}

// Every program of the user can reach the session bus; the extension answers only the listed one.
TEST(GnomeShellExtension, AProgramNotOnTheListIsRefused) {
  REQUIRE_SHELL();
  for (const char* method : {"ActiveWindow", "Screenshot"}) {
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "-d",
                                     "org.gnome.Shell",
                                     "-o",
                                     kExtensionPath,
                                     "-m",
                                     std::string(kExtensionInterface) + "." + method};
    if (std::string(method) == "Screenshot") argv.push_back("handle 0");
    auto [status, err] = run_for_stderr(argv);
    EXPECT_NE(status, 0) << method;
    EXPECT_NE(err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << method << ": " << err;
  }
}

// A listed program with a tracer or with a library the loader took from the environment may be
// speaking for someone else: refused like an unlisted one. Plain, the same program is answered.
TEST(GnomeShellExtension, AListedProgramThatDoesNotRunAloneIsRefused) {
  REQUIRE_SHELL();
  pelmo::testing::TempDir libs;
  fs::copy_file(fs::canonical("/lib/x86_64-linux-gnu/libm.so.6"), libs / "libm.so.6");
  // Asks for the window in front as a listed program; "traced" first makes its parent its tracer.
  const char* ask = R"PY(
import ctypes, sys
from gi.repository import Gio, GLib
if sys.argv[1] == "traced":
    ctypes.CDLL(None).ptrace(0, 0, None, None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
try:
    bus.call_sync("org.gnome.Shell", "/com/pelmo/hr/desktop/Shell", "com.pelmo.hr.desktop.Shell", "ActiveWindow",
                  None, None, Gio.DBusCallFlags.NONE, 5000, None)
    print("answered", file=sys.stderr)
except GLib.Error as e:
    print(Gio.DBusError.get_remote_error(e), file=sys.stderr)
)PY";
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* answer;
  } cases[] = {
      {"plain", {}, "answered"},
      {"traced", {}, "org.freedesktop.DBus.Error.AccessDenied"},
      {"with a preloaded library",
       {"LD_PRELOAD=" + (libs / "libm.so.6").string()},
       "org.freedesktop.DBus.Error.AccessDenied"},
      {"with a library path of its own",
       {"LD_LIBRARY_PATH=" + libs.path().string()},
       "org.freedesktop.DBus.Error.AccessDenied"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", ask, c.name});
    auto [status, err] = run_for_stderr(argv);
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.answer) << c.name << ": " << err;
  }
}

// A fullscreen window of one known colour: the screenshot is that colour almost everywhere, so it
// is the compositor's output and not some other image of the right size. Not everywhere: on a
// loaded machine the shell may keep a surface of its own over part of it (its top bar before the
// fullscreen takes, a "not responding" notice), which a ninth of the samples allows for.
TEST(GnomeShellCapture, TheScreenAsAJpegOfTheCompositorsOutput) {
  REQUIRE_SHELL();
  EXPECT_EQ(platform::capture_source(), "gnome-shell");
  EXPECT_TRUE(monitoring::has_screen_recording_permission(false));
  auto window = fixtures::wayland_window(shell().socket(), shell().runtime_dir(),
                                         {"pelmo.probe.capture", "Capture probe", "rgb(32,160,96)", true});

  int width = 0, height = 0, matching = 0, samples = 0;
  EXPECT_TRUE(fixtures::eventually(
      [&] {
        auto shot = monitoring::capture_screenshot();
        if (!shot) return false;
        gsize size = 0;
        guchar* jpeg = g_base64_decode(shot->c_str(), &size);
        tjhandle handle = tjInitDecompress();
        int subsampling = 0, colorspace = 0;
        std::vector<unsigned char> rgb;
        if (tjDecompressHeader3(handle, jpeg, size, &width, &height, &subsampling, &colorspace) == 0) {
          rgb.resize(static_cast<size_t>(width) * height * 3);
          if (tjDecompress2(handle, jpeg, size, rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) rgb.clear();
        }
        tjDestroy(handle);
        g_free(jpeg);
        matching = samples = 0;
        for (size_t at = 0; at + 2 < rgb.size(); at += 3 * 997, ++samples)
          if (std::abs(rgb[at] - 32) < 12 && std::abs(rgb[at + 1] - 160) < 12 && std::abs(rgb[at + 2] - 96) < 12)
            ++matching;
        return samples > 0 && matching * 9 >= samples * 8;
      },
      20s))
      << width << " × " << height << ": " << matching << " of " << samples << " samples of the window's colour";
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
}

double state_of(GVariant* info) {
  double state = 0;
  if (info) g_variant_lookup(info, "state", "d", &state);
  return state;
}

// GNOME Shell's extension states.
constexpr double kActive = 1, kOutOfDate = 4;

// The copies by their state in the running shell.
std::map<double, std::vector<std::string>> copies_by_state() {
  std::map<double, std::vector<std::string>> copies;
  for (const char* uuid : kUuids) {
    GVariant* info = shell().extension_info(uuid);
    copies[state_of(info)].push_back(uuid);
    if (info) g_variant_unref(info);
  }
  return copies;
}

std::string problem_now() { return platform::gnome::extension_problem().value_or("none"); }

// The running copy turned off through the shell, as the Extensions app does, for the guard's life.
class ExtensionOff {
 public:
  ExtensionOff() {
    auto copies = copies_by_state();
    if (copies[kActive].size() == 1) uuid_ = copies[kActive][0];
    turned_ = !uuid_.empty() && shell().turn(uuid_, false);
  }
  ~ExtensionOff() {
    if (turned_) shell().turn(uuid_, true);
  }
  bool turned() const { return turned_; }

 private:
  std::string uuid_;
  bool turned_ = false;
};

// Each shell loads the copy that lists its major and reads the other as out of date; the app asks
// about the copy meant for the running shell, never about the other.
TEST(GnomeShellExtensionState, OneCopyRunsAndTheOtherIsOutOfDate) {
  REQUIRE_SHELL();
  const int major = shell().major();
  auto copies = copies_by_state();
  ASSERT_EQ(copies[kActive].size(), 1u) << "GNOME Shell " << major;
  ASSERT_EQ(copies[kOutOfDate].size(), 1u) << "GNOME Shell " << major;
  EXPECT_EQ(platform::gnome::extension_problem(), std::nullopt);

  // What the app would say of the other copy, and of one the shell does not know.
  const std::pair<std::string, std::string> cases[] = {
      {copies[kOutOfDate][0],
       fmt::format("GNOME Shell {} refused the Pelmo HR Desktop extension as out of date", major)},
      {"pelmo-desktop-0@hr.pelmo.com", "the Pelmo HR Desktop extension is not installed"},
  };
  for (const auto& [uuid, sentence] : cases) {
    GVariant* info = shell().extension_info(uuid.c_str());
    ASSERT_TRUE(info) << uuid;
    EXPECT_EQ(platform::gnome::problem_from_info(info, major), sentence);
    g_variant_unref(info);
  }
}

// The employee may turn the extension off while the app runs: the app says so, makes up no window
// and takes no screenshot, and serves again once it is back on.
TEST(GnomeShellExtensionState, TurnedOffInTheShellAndOnAgain) {
  REQUIRE_SHELL();
  auto window = fixtures::wayland_window(shell().socket(), shell().runtime_dir(), {"pelmo.probe.state", "State probe"});
  ASSERT_TRUE(fixtures::eventually([] { return fixtures::front_is("State probe"); }, 15s));

  std::optional<ExtensionOff> off(std::in_place);
  ASSERT_TRUE(off->turned());
  EXPECT_TRUE(fixtures::eventually(
      [] { return problem_now() == "the Pelmo HR Desktop extension is turned off in GNOME Shell"; }, 5s))
      << problem_now();
  EXPECT_FALSE(monitoring::get_active_window_info());
  EXPECT_EQ(platform::capture_source(), "none");
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));
  EXPECT_FALSE(monitoring::capture_screenshot());

  off.reset();
  EXPECT_TRUE(fixtures::eventually([] { return !platform::gnome::extension_problem(); }, 5s)) << problem_now();
  EXPECT_TRUE(fixtures::front_is("State probe"));
  EXPECT_EQ(platform::capture_source(), "gnome-shell");
}

// GNOME's desktop portal takes screenshots too, but asks the employee the first time in a dialog;
// the extension asks nothing, so it comes first, and the portal serves only while it is off.
TEST(GnomeShellPortal, TheExtensionBeforeGnomesDesktopPortal) {
  REQUIRE_SHELL();
  for (const char* program : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
                              "/usr/libexec/xdg-permission-store"})
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  const std::string& bus = shell().bus_address();
  pelmo::testing::TempDir data;  // the permission store's database
  const std::map<std::string, std::string> session = {{"WAYLAND_DISPLAY", shell().socket()},
                                                      {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                      {"XDG_RUNTIME_DIR", shell().runtime_dir()},
                                                      {"XDG_DATA_HOME", data.path().string()}};
  fixtures::Process store({"/usr/libexec/xdg-permission-store"}, session, /*quiet=*/true);
  fixtures::Process backend({"/usr/libexec/xdg-desktop-portal-gnome"}, session, /*quiet=*/true);
  ASSERT_TRUE(fixtures::wait_for_name(bus, "org.freedesktop.impl.portal.desktop.gnome"));
  ASSERT_TRUE(fixtures::wait_for_name(bus, "org.freedesktop.impl.portal.PermissionStore"));
  // Started last: it looks for its backends once, at start.
  fixtures::Process portal({"/usr/libexec/xdg-desktop-portal"}, session, /*quiet=*/true);
  ASSERT_TRUE(fixtures::eventually([] { return platform::portal::screenshot_offered(); }, 10s));
  ASSERT_TRUE(fixtures::store_screenshot_permission(bus, "['yes']"));
  EXPECT_EQ(platform::capture_source(), "gnome-shell");

  std::optional<ExtensionOff> off(std::in_place);
  ASSERT_TRUE(off->turned());
  EXPECT_TRUE(fixtures::eventually([] { return platform::capture_source() == "portal"; }, 5s));
  // GNOME's backend has the shell take the screen: the window's colour fills its middle.
  auto window = fixtures::wayland_window(shell().socket(), shell().runtime_dir(),
                                         {"pelmo.probe.portal", "Portal probe", "rgb(224,128,32)", true});
  fixtures::Decoded decoded;
  const auto middle = [&](int channel) {
    const int x = decoded.width / 2, y = decoded.height / 2;
    return decoded.mean(channel, x - 8, y - 8, x + 8, y + 8);
  };
  EXPECT_TRUE(fixtures::eventually(
      [&] {
        auto shot = monitoring::capture_screenshot();
        decoded = shot ? fixtures::decode(*shot) : fixtures::Decoded{};
        return decoded.width > 16 && std::abs(middle(0) - 224) < 12 && std::abs(middle(1) - 128) < 12 &&
               std::abs(middle(2) - 32) < 12;
      },
      20s))
      << decoded.width << " × " << decoded.height;
  EXPECT_EQ(decoded.width, 1280);
  EXPECT_EQ(decoded.height, 1024);

  off.reset();
  EXPECT_TRUE(fixtures::eventually([] { return platform::capture_source() == "gnome-shell"; }, 5s));
}

// States a running shell does not show on demand.
TEST(GnomeShellAnswers, WhatTheShellSaysOfTheExtension) {
  struct Case {
    const char* name;
    GVariant* info;
    const char* sentence;
  } cases[] = {
      {"loaded but never turned on", g_variant_new_parsed("{'state': <6.0>}"),
       "the Pelmo HR Desktop extension is turned off in GNOME Shell"},
      {"an error", g_variant_new_parsed("{'state': <3.0>, 'error': <'TypeError: x is undefined'>}"),
       "GNOME Shell reported an error in the Pelmo HR Desktop extension: TypeError: x is undefined"},
      {"an error without a text", g_variant_new_parsed("{'state': <3.0>}"),
       "GNOME Shell reported an error in the Pelmo HR Desktop extension"},
      {"active yet silent", g_variant_new_parsed("{'state': <1.0>}"),
       "the Pelmo HR Desktop extension does not answer this program"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_variant_ref_sink(c.info);
    EXPECT_EQ(platform::gnome::problem_from_info(c.info, 48), c.sentence);
    g_variant_unref(c.info);
  }
}

TEST(GnomeShellAnswers, TheWindowFromTheExtensionsAnswer) {
  struct Case {
    const char* name;
    GVariant* answer;
    bool found;
  } cases[] = {
      {"a window", g_variant_new("(bssuii)", TRUE, "Report – Editor", "org.example.Editor", 4242u, 800, 600), true},
      {"nothing has the focus", g_variant_new("(bssuii)", FALSE, "", "", 0u, 0, 0), false},
      {"a window smaller than 50 × 50", g_variant_new("(bssuii)", TRUE, "tip", "t", 9u, 40, 400), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_variant_ref_sink(c.answer);
    auto w = platform::gnome::window_from_answer(c.answer);
    g_variant_unref(c.answer);
    ASSERT_EQ(w.has_value(), c.found);
    if (!w) continue;
    EXPECT_EQ(w->title, "Report – Editor");
    EXPECT_EQ(w->app_name, "org.example.Editor");
    EXPECT_EQ(w->process_id, 4242u);
  }
}

// The extension's PNG becomes the x8r8g8b8 frame the scaling and JPEG code expect.
TEST(GnomeShellAnswers, APngDecodesToNativePixels) {
  const unsigned char rgb[] = {0xff, 0x00, 0x00, 0x12, 0x34, 0x56};  // a red pixel, then #123456
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, rgb, 0, nullptr));
  std::vector<std::uint8_t> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr));

  auto decoded = platform::decode_png({png.data(), size}, 16);
  ASSERT_TRUE(decoded) << decoded.error();
  std::vector<std::uint32_t> pixels;
  const auto frame = decoded->frame();
  for (int x = 0; x < frame.width; ++x)
    pixels.push_back(reinterpret_cast<const std::uint32_t*>(frame.data)[x] & 0xffffff);
  EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0xff0000, 0x123456}));

  for (std::size_t cut : {std::size_t{0}, std::size_t{8}, size / 2})
    EXPECT_FALSE(platform::decode_png({png.data(), cut}, 16)) << "cut at " << cut;
  EXPECT_FALSE(platform::decode_png({png.data(), size}, 1)) << "past the largest side";
}

}  // namespace
