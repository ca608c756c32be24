// The idle reading in Wayland sessions, against real headless compositors: sway (org_kde_kwin_idle
// in 1.7, ext_idle_notifier_v1 from 1.10) and KWin (which offers ext_idle_notifier_v1 first). The
// reading's source is chosen once per process, and CTest runs each test in a process of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/temp_dir.hpp"
#include "file_log/file_log.hpp"
#include "macos_input/macos_input.hpp"
#include "monitoring/monitoring.hpp"
#include "platform/active_window.hpp"
#include "platform/screen_capture.hpp"
#include "platform/idle.hpp"
#include "platform/linux/bus.hpp"
#include "platform/linux/kwin_capture.hpp"
#include "platform/linux/kwin_window.hpp"
#include "platform/linux/sway_window.hpp"
#include "platform/linux/wayland_idle.hpp"
#include "compositor.hpp"
#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WaylandIdleReading, CountsFromTheLastInputNotFromTheEvent) {
  using platform::wayland_idle::Reading;
  using platform::wayland_idle::seconds_at;
  struct Case {
    const char* name;
    Reading reading;
    std::int64_t now_ms;
    double seconds;
  } cases[] = {
      {"active", {.idle = false, .idle_event_ms = 0}, 50'000, 0.0},
      {"at the idle event: one timeout without input", {.idle = true, .idle_event_ms = 10'000}, 10'000, 1.0},
      {"a minute later", {.idle = true, .idle_event_ms = 10'000}, 70'000, 61.0},
      {"a clock that has not moved past the input", {.idle = true, .idle_event_ms = 10'000}, 8'000, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(seconds_at(c.reading, c.now_ms), c.seconds) << c.name;
}

using fixtures::Compositor;
using fixtures::enter_wayland_session;
using fixtures::start_sway;
using fixtures::wayland_window;

// KWin's installed binary carries a file capability that containers refuse: a plain copy drops
// it (and must keep its name, which chooses its Qt platform).
bool start_kwin(Compositor& c, const std::string& bus = "") {
  if (::access("/usr/bin/kwin_wayland", X_OK) != 0) return false;
  std::error_code ec;
  fs::copy_file("/usr/bin/kwin_wayland", c.dir / "kwin_wayland", ec);
  if (ec) return false;
  const std::string home = c.dir.path().string();
  ::chmod(c.dir.path().c_str(), 0700);
  c.process = fixtures::Process(
      bus.empty()
          ? std::vector<std::string>{"env", "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PATH=/usr/bin:/bin",
                                     "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE", "dbus-run-session", "--",
                                     home + "/kwin_wayland", "--virtual", "--width", "1280", "--height", "1024",
                                     "--socket", "pelmo-kwin"}
          : std::vector<std::string>{"env", "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PATH=/usr/bin:/bin",
                                     "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE",
                                     "DBUS_SESSION_BUS_ADDRESS=" + bus, home + "/kwin_wayland", "--virtual", "--width",
                                     "1280", "--height", "1024", "--socket", "pelmo-kwin"},
      {}, /*quiet=*/true);
  return c.wait_for_socket("pelmo-kwin");
}

std::uint64_t idle_now() { return macos_input::get_idle_time(); }

TEST(WaylandIdle, SwayIdleRisesWithoutInputAndFallsWithIt) {
  Compositor sway;
  if (!start_sway(sway)) GTEST_SKIP() << "headless sway did not start here";
  enter_wayland_session(sway.socket);
  // sway 1.7 offers only org_kde_kwin_idle, sway 1.10 only the standard protocol.
  const auto offered = sway.globals();
  const bool standard = std::ranges::count(offered, "ext_idle_notifier_v1") > 0;
  ASSERT_TRUE(standard || std::ranges::count(offered, "org_kde_kwin_idle") > 0) << "sway offers no idle protocol";
  EXPECT_EQ(platform::idle_source(), standard ? "ext-idle-notify" : "kde-idle");
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() >= 3; }, 10s)) << "idle stayed at " << idle_now();

  // A key from a virtual keyboard is input like any other.
  const std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", sway.socket}};
  ASSERT_EQ(fixtures::run({"wtype", "-k", "Shift_L"}, env), 0);
  const auto typed = std::chrono::steady_clock::now();
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() == 0; }, 2s)) << "idle still " << idle_now();
  EXPECT_LE(std::chrono::steady_clock::now() - typed, 2s);
  // And rises again from there, not from before the key.
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() >= 2; }, 10s));
  EXPECT_LE(idle_now(), 6u);
}

TEST(WaylandIdle, KWinOffersTheStandardProtocolFirst) {
  Compositor kwin;
  if (!start_kwin(kwin)) GTEST_SKIP() << "headless KWin did not start here";
  enter_wayland_session(kwin.socket);
  EXPECT_EQ(platform::idle_source(), "ext-idle-notify");
  EXPECT_TRUE(fixtures::eventually([] { return idle_now() >= 3; }, 10s)) << "idle stayed at " << idle_now();
}

TEST(SwayWindow, TheFocusedWindowOfTheTree) {
  auto tree = [](const std::string& focused) {
    return R"({"type": "root", "nodes": [{"type": "output", "nodes": [{"type": "workspace", "focused": false,
      "nodes": [)" +
           focused + R"(]}]}]})";
  };
  struct Case {
    const char* name;
    std::string tree;
    std::optional<std::tuple<std::string, std::string, std::uint32_t>> want;  // title, app, pid
  } cases[] = {
      {"a Wayland window",
       tree(R"({"type": "con", "focused": true, "name": "Report – Editor", "app_id": "org.example.Editor",
               "pid": 4242, "shell": "xdg_shell", "rect": {"width": 800, "height": 600}})"),
       std::tuple{"Report – Editor", "org.example.Editor", 4242}},
      {"an X11 window: its class, and no pid it wrote itself",
       tree(R"({"type": "con", "focused": true, "name": "xterm", "app_id": null, "pid": 1,
               "shell": "xwayland", "window_properties": {"class": "XTerm"}, "rect": {"width": 800, "height": 600}})"),
       std::tuple{"xterm", "XTerm", 0}},
      {"a floating window",
       R"({"type": "root", "nodes": [{"type": "workspace", "nodes": [], "floating_nodes": [{"type": "floating_con",
          "focused": true, "name": "Dialog", "app_id": "dlg", "pid": 7, "rect": {"width": 300, "height": 200}}]}]})",
       std::tuple{"Dialog", "dlg", 7}},
      {"the workspace has the focus", R"({"type": "root", "nodes": [{"type": "workspace", "focused": true}]})",
       std::nullopt},
      {"a window smaller than 50 × 50",
       tree(
           R"({"type": "con", "focused": true, "name": "tip", "app_id": "t", "pid": 9, "rect": {"width": 40, "height": 400}})"),
       std::nullopt},
      {"nothing focused", tree(R"({"type": "con", "focused": false, "pid": 9})"), std::nullopt},
      {"odd values", tree(R"({"type": "con", "focused": true, "name": 5, "pid": "9", "rect": {"width": "x"}})"),
       std::nullopt},
      {"a negative pid",
       tree(R"({"type": "con", "focused": true, "name": "n", "pid": -3, "rect": {"width": 99, "height": 99}})"),
       std::tuple{"n", "", 0}},
      {"not JSON", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = platform::sway::focused_in_tree(c.tree);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->title, std::get<0>(*c.want));
    EXPECT_EQ(got->app_name, std::get<1>(*c.want));
    EXPECT_EQ(got->process_id, std::get<2>(*c.want));
  }
}

using fixtures::front_is;

void open_two_windows(const Compositor& c, fixtures::Process& first, fixtures::Process& second) {
  fixtures::open_two_windows(c.socket, c.dir.path().string(), first, second);
}

TEST(SwayWindow, TheWindowInFrontWithItsRealPidAndAChangeOfFocus) {
  Compositor sway;
  if (!start_sway(sway)) GTEST_SKIP() << "headless sway did not start here";
  enter_wayland_session(sway.socket);
  ::setenv("SWAYSOCK", sway.sway_socket().c_str(), 1);
  EXPECT_EQ(platform::active_window_source(), "sway");

  fixtures::Process first, second;
  ASSERT_NO_FATAL_FAILURE(open_two_windows(sway, first, second));

  ASSERT_EQ(fixtures::run({"swaymsg", "-s", sway.sway_socket(), "[title=\"First window\"] focus"}), 0);
  EXPECT_TRUE(fixtures::eventually([] { return front_is("First window"); }, 5s));
  EXPECT_EQ(platform::active_window()->process_id, static_cast<std::uint32_t>(first.pid()));
}

// The reason the app gives once it has one (none is given while KWin's answer is awaited).
std::optional<std::string> script_problem_once_told() {
  std::optional<std::string> problem;
  (void)fixtures::eventually([&] { return (problem = platform::kwin::script_problem()).has_value(); }, 20s);
  return problem;
}

TEST(KWinWindow, TheActiveClientWithItsPidAndAChangeOfFocus) {
  fixtures::DBusDaemon session("session");
  Compositor kwin;
  if (!start_kwin(kwin, session.address())) GTEST_SKIP() << "headless KWin did not start here";
  enter_wayland_session(kwin.socket);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ::unsetenv("SWAYSOCK");
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        return fixtures::run({"gdbus", "wait", "--session", "--timeout", "1", "org.kde.KWin"},
                             {{"DBUS_SESSION_BUS_ADDRESS", session.address()}}) == 0;
      },
      10s));
  EXPECT_EQ(platform::active_window_source(), "kwin");

  fixtures::Process first, second;
  ASSERT_NO_FATAL_FAILURE(open_two_windows(kwin, first, second));
  EXPECT_EQ(platform::kwin::script_problem(), std::nullopt);

  second.stop();
  EXPECT_TRUE(fixtures::eventually([] { return front_is("First window"); }, 10s));
  EXPECT_EQ(platform::active_window()->process_id, static_cast<std::uint32_t>(first.pid()));
}

// Anyone on the session bus can call the app; only KWin's word counts.
TEST(KWinWindow, ACallerOtherThanKWinIsRefused) {
  fixtures::DBusDaemon session("session");
  Compositor kwin;
  if (!start_kwin(kwin, session.address())) GTEST_SKIP() << "headless KWin did not start here";
  enter_wayland_session(kwin.socket);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        return fixtures::run({"gdbus", "wait", "--session", "--timeout", "1", "org.kde.KWin"},
                             {{"DBUS_SESSION_BUS_ADDRESS", session.address()}}) == 0;
      },
      10s));
  ASSERT_EQ(platform::active_window_source(), "kwin");
  // A window KWin reports: the script runs, and the app's object is there to be called.
  auto window = wayland_window(kwin, {"pelmo.probe.genuine", "Genuine window"});
  ASSERT_TRUE(fixtures::eventually([] { return front_is("Genuine window"); }, 15s));
  EXPECT_EQ(platform::kwin::script_problem(), std::nullopt);
  // The app's own unique name, as the script knows it: the newest connection but the test's.
  GDBusConnection* probe = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(probe, nullptr);
  GVariant* names = g_dbus_connection_call_sync(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  ASSERT_NE(names, nullptr);
  GVariantIter* it = nullptr;
  const gchar* name = nullptr;
  int refused = 0;
  g_variant_get(names, "(as)", &it);
  while (g_variant_iter_next(it, "&s", &name)) {
    if (name[0] != ':' || g_strcmp0(name, g_dbus_connection_get_unique_name(probe)) == 0) continue;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        probe, name, "/com/pelmo/hr/desktop/ActiveWindow", "com.pelmo.hr.desktop.ActiveWindow", "Changed",
        g_variant_new("(ssi)", "Forged", "forged", 1), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (r) g_variant_unref(r);
    if (error && g_str_has_suffix(error->message, "only KWin reports the active window")) ++refused;
    if (error) g_error_free(error);
  }
  g_variant_iter_free(it);
  g_variant_unref(names);
  g_object_unref(probe);
  EXPECT_EQ(refused, 1);
  auto w = platform::active_window();
  EXPECT_FALSE(w && w->title == "Forged");
}

// A KWin that is a python3-dbusmock object on a session bus of its own (at `object`; none: a bus
// without KWin), and the app's side of a KDE Wayland session on that bus.
struct MockKWin {
  fixtures::DBusDaemon session{"session"};
  fixtures::Process mock;
  const char* object;

  explicit MockKWin(const char* at) : object(at) {
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                    {"TMPDIR", "/tmp"}};
    if (object) {
      mock = fixtures::Process({"/usr/bin/python3", "-m", "dbusmock", "org.kde.KWin", object, "org.kde.kwin.Scripting"},
                               env, true);
      fixtures::run({"gdbus", "wait", "--session", "--timeout", "10", "org.kde.KWin"}, env);
    }
    enter_wayland_session("/nonexistent/wayland-0");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    ::unsetenv("SWAYSOCK");
  }

  // Has the scripting object answer `name` by running `code` (python; `ret` is the reply).
  bool add_method(const char* name, const char* in, const char* out, const char* code) {
    GDBusConnection* bus = platform::open_bus(G_BUS_TYPE_SESSION);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.kde.KWin", object, "org.freedesktop.DBus.Mock", "AddMethod",
                                    g_variant_new("(sssss)", "org.kde.kwin.Scripting", name, in, out, code), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
};

// Each way the script can fail to run gives the employee its reason, and the window in front
// stays unknown rather than made up.
struct ScriptingCase {
  const char* name;
  const char* object;
  std::vector<std::array<const char*, 4>> methods;  // name, in, out, code
  const char* problem;
};
void PrintTo(const ScriptingCase& c, std::ostream* out) { *out << c.name; }

class KWinScript : public testing::TestWithParam<ScriptingCase> {};

TEST_P(KWinScript, NotRunningIsToldAndNoWindowIsMadeUp) {
  const auto& c = GetParam();
  MockKWin kwin(c.object);
  for (const auto& [method, in, out, code] : c.methods) ASSERT_TRUE(kwin.add_method(method, in, out, code)) << method;
  ASSERT_EQ(platform::active_window_source(), "kwin");

  EXPECT_EQ(script_problem_once_told(), std::optional<std::string>(c.problem));
  EXPECT_EQ(platform::kwin::script_problem(), std::optional<std::string>(c.problem)) << "asked again";
  EXPECT_FALSE(platform::kwin::active_window());
  EXPECT_FALSE(platform::active_window());
}

INSTANTIATE_TEST_SUITE_P(
    Mocked, KWinScript,
    testing::Values(ScriptingCase{"NoKWin", nullptr, {}, "KWin does not answer on the session bus"},
                    ScriptingCase{"NoScriptingObject", "/KWin", {}, "KWin's scripting is not available"},
                    ScriptingCase{"LoadRefused",
                                  "/Scripting",
                                  {{"loadScript", "ss", "i", "ret = -1"}},
                                  "KWin did not load Pelmo HR Desktop's window script"},
                    // Loaded and started, then silent: what Plasma 5's names did under Plasma 6.
                    ScriptingCase{"NeverReports",
                                  "/Scripting",
                                  {{"loadScript", "ss", "i", "ret = 0"}, {"start", "", "", ""}},
                                  "KWin did not run Pelmo HR Desktop's window script"}),
    [](const testing::TestParamInfo<ScriptingCase>& info) { return std::string(info.param.name); });

// A KWin that runs the script later than the app allows for (a busy login): first the reason,
// then, from its first report on, the window that report names. Like KWin, the mock reads the
// script only once it runs it, well after start() has answered; the app removes it after that.
TEST(KWinScriptLate, ItsFirstReportStillCounts) {
  pelmo::testing::TempDir tmp;  // where the app writes the script
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  MockKWin kwin("/Scripting");
  ASSERT_TRUE(kwin.add_method("loadScript", "ss", "i", "self.pelmo_script = args[0]\nret = 0"));
  // 6.5 s after start: the script read, whom it calls found in it, and called as KWin would.
  ASSERT_TRUE(kwin.add_method(
      "start", "", "",
      "import re\n"
      "from gi.repository import GLib\n"
      "def run(m=self, re=re):\n"
      "    text = open(m.pelmo_script).read()\n"
      "    service = re.search(r'callDBus\\(\"([^\"]+)\"', text).group(1)\n"
      "    m.connection.call_blocking(service, '/com/pelmo/hr/desktop/ActiveWindow',\n"
      "        'com.pelmo.hr.desktop.ActiveWindow', 'Changed', 'ssi', ['Late window', 'late.app', 4242])\n"
      "    return False\n"
      "GLib.timeout_add(6500, run)"));

  EXPECT_EQ(script_problem_once_told(), "KWin did not run Pelmo HR Desktop's window script");
  EXPECT_FALSE(platform::active_window());
  std::optional<platform::ActiveWindow> w;
  ASSERT_TRUE(fixtures::eventually([&] { return (w = platform::kwin::active_window()).has_value(); }, 10s));
  EXPECT_EQ(platform::kwin::script_problem(), std::nullopt);
  EXPECT_EQ(w->title, "Late window");
  EXPECT_EQ(w->app_name, "late.app");
  EXPECT_EQ(w->process_id, 4242u);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the script is left behind";
}

// KWin grants ScreenShot2 to a program whose desktop entry, named after it and running it, asks
// for the interface: the entry the package installs, here for this test program, which it runs
// through a link as the package's /usr/bin/pelmo-desktop does.
void grant_screenshots(const Compositor& kwin) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path link = kwin.dir.path() / "bin" / self.filename();
  fs::create_directories(link.parent_path());
  fs::create_symlink(self, link);
  std::ifstream packaged(PELMO_SOURCE_DIR "/packaging/pelmo-desktop.desktop");
  std::string entry;
  for (std::string line; std::getline(packaged, line);)
    entry += (line.starts_with("Exec=") ? "Exec=" + link.string() : line) + "\n";
  const fs::path dir = kwin.dir.path() / ".local/share/applications";
  fs::create_directories(dir);
  std::ofstream(dir / (self.filename().string() + ".desktop")) << entry;
  // KF6 finds desktop entries through an applications menu, which Plasma's workspace brings (KF5
  // had one of its own): without it KWin 6 grants nothing.
  const fs::path menus = kwin.dir.path() / ".config/menus";
  fs::create_directories(menus);
  std::ofstream(menus / "applications.menu")
      << "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
         "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n";
}

// Whether KWin could run the effect `name` with the compositing it does; none when it does not say.
std::optional<bool> effect_supported(const char* name) {
  GDBusConnection* bus = platform::open_bus(G_BUS_TYPE_SESSION);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Effects", "org.kde.kwin.Effects",
                                                "isEffectSupported", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  gboolean supported = FALSE;
  g_variant_get(reply, "(b)", &supported);
  g_variant_unref(reply);
  return supported != FALSE;
}

struct KWinSession {
  fixtures::DBusDaemon bus{"session"};
  Compositor kwin;
  std::string skipped;  // why ScreenShot2 cannot be had here
  bool offered = false;

  explicit KWinSession(bool granted) {
    if (granted) grant_screenshots(kwin);
    if (!start_kwin(kwin, bus.address())) {
      skipped = "headless KWin did not start here";
      return;
    }
    enter_wayland_session(kwin.socket);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    // ScreenShot2 is KWin's screenshot effect, which needs OpenGL compositing: KWin 6 without a
    // DRM render node composites with QPainter (5.27 found llvmpipe through EGL without one).
    std::optional<bool> supported;
    (void)fixtures::eventually([&] { return (supported = effect_supported("screenshot")).has_value(); }, 10s);
    if (supported == false) {
      skipped = "KWin cannot run its screenshot effect here: it composites without OpenGL";
      return;
    }
    offered = fixtures::eventually([] { return platform::kwin::screenshot_offered(); }, 10s);
  }
};

// A light window beside the compositor's darker background, borders or title bar: the pixels
// captured are the screen's, and the screenshot is a JPEG of its size.
void expect_the_screen_with(const std::string& title) {
  // Shown once the compositor says it is in front; the pixels below are the proof either way (a
  // loaded machine may take a while to report the activation).
  (void)fixtures::eventually([&] { return front_is(title); }, 15s);
  int width = 0, height = 0, light = 0, darker = 0;
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        light = darker = 0;
        auto monitors = platform::list_monitors();
        if (!monitors) return false;
        auto got = platform::capture_monitor(monitors->front(), [&](const platform::Frame& f) {
          width = f.width;
          height = f.height;
          for (int y = 0; y < f.height; y += 16)
            for (int x = 0; x < f.width; x += 16) {
              std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(f.data + y * f.stride + x * 4);
              int luma = ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
              ++(luma > 600 ? light : darker);
            }
        });
        return got && light > 0 && darker > 0;
      },
      20s))
      << width << " × " << height << ", light " << light << ", darker " << darker;
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);

  auto shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  gsize size = 0;
  guchar* jpeg = g_base64_decode(shot->c_str(), &size);
  tjhandle handle = tjInitDecompress();
  int jpeg_width = 0, jpeg_height = 0, subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg, size, &jpeg_width, &jpeg_height, &subsampling, &colorspace), 0);
  tjDestroy(handle);
  g_free(jpeg);
  EXPECT_EQ(jpeg_width, 1280);
  EXPECT_EQ(jpeg_height, 1024);
}

TEST(KWinCapture, AGrantedProgramGetsTheScreenAsAJpeg) {
  KWinSession session(/*granted=*/true);
  if (!session.skipped.empty()) GTEST_SKIP() << session.skipped;
  ASSERT_TRUE(session.offered) << "KWin runs its screenshot effect, yet ScreenShot2 does not answer";
  EXPECT_EQ(platform::capture_source(), "kwin");
  EXPECT_TRUE(monitoring::has_screen_recording_permission(false));
  auto window = wayland_window(session.kwin, {"pelmo.probe.capture", "Capture probe"});
  expect_the_screen_with("Capture probe");
}

TEST(SwayCapture, TheFirstOutputThroughScreenCopy) {
  Compositor sway;
  if (!start_sway(sway)) GTEST_SKIP() << "headless sway did not start here";
  enter_wayland_session(sway.socket);
  ::setenv("SWAYSOCK", sway.sway_socket().c_str(), 1);
  EXPECT_EQ(platform::capture_source(), "wlr-screencopy");
  EXPECT_TRUE(monitoring::has_screen_recording_permission(false));
  auto window = wayland_window(sway, {"pelmo.probe.capture", "Capture probe"});
  expect_the_screen_with("Capture probe");
}

TEST(KWinCapture, WithoutTheGrantThereIsNoScreenshot) {
  KWinSession session(/*granted=*/false);
  if (!session.skipped.empty()) GTEST_SKIP() << session.skipped;
  ASSERT_TRUE(session.offered) << "KWin runs its screenshot effect, yet ScreenShot2 does not answer";
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));
  auto shot = monitoring::capture_screenshot();
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().find("not authorized"), std::string::npos) << shot.error();
}

// Without any idle source the reading is unknown and counts as 0; XWayland's reading, which sees
// only X11 programs, is never taken instead.
TEST(WaylandIdle, NoSourceMeansZeroAndOneWarning) {
  pelmo::testing::TempDir logs;
  file_log::init(logs.path());
  enter_wayland_session("/nonexistent/wayland-0");
  EXPECT_EQ(platform::idle_source(), "none");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(idle_now(), 0u);
  file_log::flush();
  const std::string log = pelmo::testing::read_file(logs / "pelmo-desktop.log");
  const std::string line = "no idle source answers in this Wayland session";
  std::size_t count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << log;
}

}  // namespace
