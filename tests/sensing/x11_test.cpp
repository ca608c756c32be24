// The idle reading, capture, fingerprint and active window against a real Xvfb.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <fstream>

// gtest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>

#include "fixtures.hpp"
#include "jpeg.hpp"
#include "macos_input/macos_input.hpp"
#include "monitoring/monitoring.hpp"

namespace {

// An Xvfb that this process's DISPLAY points at, plus a client connection of the test's own.
struct Server {
  fixtures::Xvfb xvfb;
  Display* client;

  Server(int width, int height, const fixtures::XvfbSetup& setup = {}) : xvfb(width, height, setup) {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    // An X11 session, whatever the machine running the tests has.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    client = XOpenDisplay(xvfb.display().c_str());
    if (!client) throw std::runtime_error("cannot connect to " + xvfb.display());
  }
  ~Server() { stop(); }

  // The test's own connection goes first: Xlib's default handler would exit on the lost server.
  void stop() {
    if (client) XCloseDisplay(client);
    client = nullptr;
    xvfb.stop();
  }

  Window root() const { return DefaultRootWindow(client); }

  void fill(int x, int y, int width, int height, unsigned long rgb) {
    GC gc = XCreateGC(client, root(), 0, nullptr);
    XSetForeground(client, gc, rgb);
    XFillRectangle(client, root(), gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(client, gc);
    XSync(client, False);
  }

  void add_monitor(const char* name, int x, int y, int width, int height, bool primary) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(client, 0);
    monitor->name = XInternAtom(client, name, False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    monitor->primary = primary;
    XRRSetMonitor(client, root(), monitor);
    XRRFreeMonitors(monitor);
    XSync(client, False);
  }

  void remove_monitor(const char* name) {
    XRRDeleteMonitor(client, root(), XInternAtom(client, name, False));
    XSync(client, False);
  }
};

using fixtures::decode;
using fixtures::Decoded;

void run_xdotool(const Server& server, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ASSERT_EQ(fixtures::run(args, {{"DISPLAY", server.xvfb.display()}}), 0);
}

// Stand-ins for another toolkit's process-wide handlers (GDK's exit): they must never see the
// errors of our own connection.
int toolkit_errors = 0;
int toolkit_io_errors = 0;
int toolkit_error_handler(Display*, XErrorEvent*) { return ++toolkit_errors, 0; }
int toolkit_io_error_handler(Display*) { return ++toolkit_io_errors, 0; }

TEST(Idle, GrowsWhileNothingHappensAndDropsAfterInput) {
  Server server(640, 480);
  run_xdotool(server, {"mousemove", "5", "5"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  std::uint64_t idle = macos_input::get_idle_time();
  EXPECT_GE(idle, 1u);
  EXPECT_LT(idle, 30u);
  auto state = macos_input::get_idle_state();
  EXPECT_GE(state["idleSeconds"].get<std::uint64_t>(), idle);
  EXPECT_LE(state["idleSeconds"].get<std::uint64_t>(), idle + 1);
  EXPECT_EQ(state["hookState"], "healthy");
  EXPECT_EQ(state["genuineSeen"], true);

  // Even a move to where the pointer already is counts as input.
  run_xdotool(server, {"mousemove", "5", "5"});
  // The server may take xdotool's request a moment after it has gone.
  EXPECT_TRUE(fixtures::eventually([] { return macos_input::get_idle_time() == 0; }, std::chrono::seconds(2)));
}

struct ScaleCase {
  int width, height, want_width, want_height;
};
class Screenshot : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Screenshot, IsAJpegAtMost1600Wide) {
  const ScaleCase c = GetParam();
  Server server(c.width, c.height);
  server.fill(0, 0, c.width, c.height, 0x2060c0);
  auto shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->size() % 4, 0u);  // padded
  Decoded image = decode(*shot);
  EXPECT_EQ(image.width, c.want_width);
  EXPECT_EQ(image.height, c.want_height);
  // The colours survive scaling and encoding, also at the edges (no fade to black).
  EXPECT_NEAR(image.mean(0, 0, 0, image.width, image.height), 0x20, 6);
  EXPECT_NEAR(image.mean(2, 0, 0, image.width, image.height), 0xc0, 6);
  EXPECT_NEAR(image.mean(2, image.width - 2, 0, image.width, image.height), 0xc0, 8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screenshot,
                         ::testing::Values(ScaleCase{2880, 1800, 1600, 1000}, ScaleCase{1440, 900, 1440, 900},
                                           ScaleCase{1601, 901, 1600, 900}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(Fingerprint, FollowsWhatIsOnTheScreen) {
  Server server(1440, 900);
  struct Case {
    const char* name;
    unsigned long top, bottom;
    const char* want;
  };
  for (const Case& c :
       {Case{"uniform white", 0xffffff, 0xffffff, "ffffffffffffffff"}, Case{"uniform black", 0, 0, "ffffffffffffffff"},
        Case{"black over white", 0, 0xffffff, "ffffffff00000000"},
        Case{"white over black", 0xffffff, 0, "00000000ffffffff"}}) {
    server.fill(0, 0, 1440, 450, c.top);
    server.fill(0, 450, 1440, 450, c.bottom);
    auto fingerprint = monitoring::screen_fingerprint();
    ASSERT_TRUE(fingerprint) << c.name << ": " << fingerprint.error();
    EXPECT_EQ(*fingerprint, c.want) << c.name;
  }
}

// The rows are asked for with the monitors, for the monitor chosen the time before: a new choice
// must be read afresh, not answered with the old monitor's rows.
TEST(Fingerprint, FollowsThePrimaryMonitorWhenItChanges) {
  // Monitors large enough that only some of their rows are copied.
  Server server(5760, 1800);
  server.fill(0, 0, 2880, 900, 0x000000);
  server.fill(0, 900, 2880, 900, 0xffffff);
  server.fill(2880, 0, 2880, 900, 0xffffff);
  server.fill(2880, 900, 2880, 900, 0x000000);
  auto expect_twice = [](const char* want, const char* name) {
    for (int round = 0; round < 2; ++round) {
      auto fingerprint = monitoring::screen_fingerprint();
      ASSERT_TRUE(fingerprint) << fingerprint.error();
      EXPECT_EQ(*fingerprint, want) << name << ", round " << round;
    }
  };
  server.add_monitor("LEFT", 0, 0, 2880, 1800, true);
  server.add_monitor("RIGHT", 2880, 0, 2880, 1800, false);
  expect_twice("ffffffff00000000", "left");
  server.remove_monitor("LEFT");
  server.remove_monitor("RIGHT");
  server.add_monitor("LEFT", 0, 0, 2880, 1800, false);
  server.add_monitor("RIGHT", 2880, 0, 2880, 1800, true);
  expect_twice("00000000ffffffff", "right");
  // A monitor of another size on the same spot.
  server.remove_monitor("LEFT");
  server.remove_monitor("RIGHT");
  server.add_monitor("TOP", 2880, 0, 2880, 900, true);
  expect_twice("ffffffffffffffff", "top half of the right");
}

TEST(Capture, TakesThePrimaryMonitor) {
  Server server(2880, 900);
  server.fill(0, 0, 1440, 900, 0x000000);
  server.fill(1440, 0, 1440, 900, 0xffffff);
  server.add_monitor("LEFT", 0, 0, 1440, 900, false);
  server.add_monitor("RIGHT", 1440, 0, 1440, 900, true);
  auto shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  Decoded right = decode(*shot);
  EXPECT_EQ(right.width, 1440);
  EXPECT_GT(right.mean(1, 0, 0, right.width, right.height), 250);

  server.remove_monitor("LEFT");
  server.remove_monitor("RIGHT");
  server.add_monitor("RIGHT", 1440, 0, 1440, 900, false);
  server.add_monitor("LEFT", 0, 0, 1440, 900, true);
  shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  Decoded left = decode(*shot);
  EXPECT_LT(left.mean(1, 0, 0, left.width, left.height), 5);
}

TEST(Capture, PermissionIsGrantedUnderX11AndRefusedUnderWayland) {
  Server server(320, 240);
  EXPECT_TRUE(monitoring::has_screen_recording_permission(false));
  EXPECT_TRUE(monitoring::has_screen_recording_permission(true));
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));
  EXPECT_FALSE(monitoring::has_screen_recording_permission(true));
  unsetenv("XDG_SESSION_TYPE");
}

TEST(NoDisplay, EveryCommandAnswersAndTheNextCallStartsAfresh) {
  // A display number far above the ones other tests' servers take (the lowest free ones), so that
  // none of them can come up on it after this server stops and answer in its place.
  std::unique_ptr<Server> server;
  for (int n = 2000 + getpid() % 4000; !server; n += 7) {
    try {
      server = std::make_unique<Server>(640, 480, fixtures::XvfbSetup{.display = n});
    } catch (const std::exception&) {
      if (n > 9000) throw;
    }
  }
  ASSERT_TRUE(monitoring::capture_screenshot());
  XSetIOErrorHandler(toolkit_io_error_handler);

  // The server goes away under an open connection.
  server->stop();
  for (int round = 0; round < 2; ++round) {
    auto shot = monitoring::capture_screenshot();
    ASSERT_FALSE(shot);
    EXPECT_TRUE(shot.error().starts_with("monitor enum failed: ") || shot.error().starts_with("capture failed: "))
        << shot.error();
    EXPECT_FALSE(monitoring::screen_fingerprint());
    EXPECT_EQ(macos_input::get_idle_time(), 0u);
    auto window = monitoring::get_active_window_info();
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error(), "no active window");
  }
  server.reset();
  EXPECT_EQ(toolkit_io_errors, 0);

  unsetenv("DISPLAY");
  auto shot = monitoring::capture_screenshot();
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "monitor enum failed: no X display");
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));

  Server again(800, 600);
  shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(decode(*shot).width, 800);
}

// Top-level windows the test maps itself or has another X client map, described the way an EWMH
// window manager would.
class ActiveWindow : public ::testing::Test {
 protected:
  explicit ActiveWindow(const fixtures::XvfbSetup& setup = {}) : server(640, 480, setup) {}
  Server server;

  struct ClientSetup {
    std::string claim = "-";  // the _NET_WM_PID it writes: a pid, "self", or "-" for none
    int width = 300, height = 200;
    bool retain = false;    // the window outlives the client, which exits at once
    std::string display{};  // the test's server when empty
  };
  struct ClientWindow {
    fixtures::Process process;
    Window id = 0;
  };

  ClientWindow client_window(const ClientSetup& setup) {
    std::map<std::string, std::string> env;
    if (!setup.display.empty()) env["DISPLAY"] = setup.display;
    auto started = fixtures::start_reporting({client_path(), "{fd}", std::to_string(setup.width),
                                              std::to_string(setup.height), setup.claim, setup.retain ? "retain" : ""},
                                             env);
    if (started.line.empty()) throw std::runtime_error("the X client did not start");
    return {std::move(started.process), std::stoul(started.line)};
  }

  Window map(int width, int height, std::optional<pid_t> pid, const char* wm_class = "pelmo-test\0PelmoTest",
             size_t wm_class_size = sizeof("pelmo-test\0PelmoTest")) {
    Window w = XCreateSimpleWindow(server.client, server.root(), 10, 10, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, 0xffffff);
    if (pid) {
      long value = *pid;
      XChangeProperty(server.client, w, XInternAtom(server.client, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    if (wm_class)
      XChangeProperty(server.client, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(wm_class), static_cast<int>(wm_class_size));
    XMapWindow(server.client, w);
    XSync(server.client, False);
    return w;
  }

  void set_title(Window w, const std::string& utf8) {
    XChangeProperty(server.client, w, XInternAtom(server.client, "_NET_WM_NAME", False),
                    XInternAtom(server.client, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XSync(server.client, False);
  }

  void publish(Window active, std::vector<Window> stacking) {
    long value = static_cast<long>(active);
    XChangeProperty(server.client, server.root(), XInternAtom(server.client, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    std::vector<long> list(stacking.begin(), stacking.end());
    XChangeProperty(server.client, server.root(), XInternAtom(server.client, "_NET_CLIENT_LIST_STACKING", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    XSync(server.client, False);
  }

  static std::string own_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
  static std::string client_path() { return PELMO_X11_CLIENT; }

  static pid_t exited_pid() {
    fixtures::Process child({"true"});
    pid_t dead = child.pid();
    child.wait();
    return dead;
  }
};

TEST_F(ActiveWindow, DescribesTheFrontWindowInFieldOrder) {
  Window editor = map(300, 200, getpid());
  set_title(editor, "Résumé — draft.txt");
  publish(editor, {editor});
  auto info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  std::vector<std::string> fields;
  for (const auto& field : info->items()) fields.push_back(field.key());
  EXPECT_EQ(fields, (std::vector<std::string>{"app_name", "title", "process_id", "process_path"}));
  EXPECT_EQ((*info)["app_name"], "PelmoTest");
  EXPECT_EQ((*info)["title"], "Résumé — draft.txt");
  EXPECT_EQ((*info)["process_id"], static_cast<unsigned>(getpid()));
  EXPECT_EQ((*info)["process_path"], own_path());
}

TEST_F(ActiveWindow, ASmallFrontWindowGivesWayToTheLargerOneOfItsProcess) {
  // Another process's window, which claims to be the test's.
  ClientWindow stranger = client_window({.claim = std::to_string(getpid()), .width = 400, .height = 300});
  Window document = map(300, 200, getpid());
  set_title(document, "document");
  Window palette = map(40, 300, getpid());
  set_title(palette, "palette");
  publish(palette, {document, stranger.id, palette});
  auto info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["title"], "document");

  // Nothing of that process is large enough: the stranger's window does not count.
  XUnmapWindow(server.client, document);
  XSync(server.client, False);
  info = monitoring::get_active_window_info();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "no active window");
}

TEST_F(ActiveWindow, MissingOrVanishedWindowsGiveNoActiveWindow) {
  // No window manager and no focus.
  auto info = monitoring::get_active_window_info();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "no active window");

  Window gone = map(300, 200, getpid());
  publish(gone, {gone});
  XDestroyWindow(server.client, gone);
  XSync(server.client, False);
  XErrorHandler previous = XSetErrorHandler(toolkit_error_handler);
  info = monitoring::get_active_window_info();
  XSetErrorHandler(previous);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "no active window");
  EXPECT_EQ(toolkit_errors, 0) << "our BadWindow reached the process-wide handler";
  // The error left nothing behind: a real window is found at once.
  Window next = map(300, 200, getpid());
  publish(next, {next});
  EXPECT_TRUE(monitoring::get_active_window_info());
}

TEST_F(ActiveWindow, OddTitlesAndNamesStillGiveValidText) {
  // A Latin-1 WM_NAME only, no WM_CLASS: the process's own name stands in.
  Window legacy = map(300, 200, getpid(), nullptr, 0);
  const unsigned char latin1[] = {'c', 'a', 'f', 0xe9};
  XChangeProperty(server.client, legacy, XA_WM_NAME, XA_STRING, 8, PropModeReplace, latin1, sizeof latin1);
  publish(legacy, {legacy});
  auto info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["title"], "café");
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm") >> std::ws, comm);
  EXPECT_EQ((*info)["app_name"], comm);

  // Bytes that are not UTF-8 become U+FFFD; the record still serialises.
  Window binary = map(300, 200, getpid());
  set_title(binary, std::string("ab\xff\xfe\0c", 6));
  publish(binary, {binary});
  info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  std::string title = (*info)["title"];
  EXPECT_TRUE(g_utf8_validate(title.c_str(), static_cast<gssize>(title.size()), nullptr));
  EXPECT_TRUE(title.starts_with("ab\xef\xbf\xbd")) << title;
  EXPECT_NO_THROW((void)info->dump());

  // A huge title is cut at a character boundary.
  std::string huge;
  while (huge.size() < 300 * 1024) huge += "é";
  set_title(binary, huge);
  info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  title = (*info)["title"];
  EXPECT_LE(title.size(), 64u * 1024);
  EXPECT_GT(title.size(), 60u * 1024);
  EXPECT_EQ(title.find("\xef\xbf\xbd"), std::string::npos);
}

// The pid is the one the server read from the creating client's socket: a window's _NET_WM_PID
// is the client's own claim (a sandboxed client writes its own namespace's pid).
TEST_F(ActiveWindow, ThePidIsTheCreatingClientsWhateverTheWindowClaims) {
  fixtures::Process sleeper({"sleep", "60"});
  struct Case {
    const char* name;
    bool own_window;  // created on the test's own connection
    std::string claim;
  };
  for (const Case& c : {Case{"claims pid 1", false, "1"},
                        Case{"claims the test process, a client of the same display", false, std::to_string(getpid())},
                        Case{"claims a process with no X connection", false, std::to_string(sleeper.pid())},
                        Case{"claims an exited process", false, std::to_string(exited_pid())},
                        Case{"claims nothing", false, "-"}, Case{"the test's own window claiming pid 1", true, "1"}}) {
    ClientWindow client;
    Window window = c.own_window ? map(300, 200, 1) : (client = client_window({.claim = c.claim})).id;
    publish(window, {window});
    auto info = monitoring::get_active_window_info();
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    EXPECT_EQ((*info)["process_id"], static_cast<unsigned>(c.own_window ? getpid() : client.process.pid())) << c.name;
    EXPECT_EQ((*info)["process_path"], c.own_window ? own_path() : client_path()) << c.name;
    EXPECT_EQ((*info)["app_name"], c.own_window ? "PelmoTest" : "PelmoClient") << c.name;
  }
}

TEST_F(ActiveWindow, AWindowKeptAfterItsClientExitedHasNoPid) {
  ClientWindow kept = client_window({.claim = "self", .retain = true});
  ASSERT_EQ(kept.process.wait(), 0);
  publish(kept.id, {kept.id});
  auto info = monitoring::get_active_window_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["app_name"], "PelmoClient");
  EXPECT_EQ((*info)["title"], "client window");
  EXPECT_EQ((*info)["process_id"], 0u);
  EXPECT_EQ((*info)["process_path"], "");
}

// The root window belongs to the server itself, not to an application.
TEST_F(ActiveWindow, TheRootWindowIsNoApplicationsWindow) {
  publish(server.root(), {});
  auto info = monitoring::get_active_window_info();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "no active window");
}

// Without the X-Resource extension nothing ties a window to a process: its _NET_WM_PID counts only
// when that process holds a connection to this display.
class ActiveWindowWithoutXResource : public ActiveWindow {
 protected:
  ActiveWindowWithoutXResource() : ActiveWindow({.options = {"-extension", "X-Resource"}}) {}
};

TEST_F(ActiveWindowWithoutXResource, AClaimCountsOnlyFromAProcessConnectedToThisDisplay) {
  fixtures::Process sleeper({"sleep", "60"});
  fixtures::Xvfb other(320, 240);
  ClientWindow elsewhere = client_window({.claim = "self", .display = other.display()});
  struct Case {
    const char* name;
    std::string claim;
    bool believed;
  };
  for (const Case& c : {Case{"its own pid", "self", true}, Case{"pid 1", "1", false},
                        Case{"a process with no X connection", std::to_string(sleeper.pid()), false},
                        Case{"a process connected to another display", std::to_string(elsewhere.process.pid()), false},
                        Case{"an exited process", std::to_string(exited_pid()), false}, Case{"no claim", "-", false}}) {
    ClientWindow client = client_window({.claim = c.claim});
    publish(client.id, {client.id});
    auto info = monitoring::get_active_window_info();
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    EXPECT_EQ((*info)["app_name"], "PelmoClient") << c.name;
    EXPECT_EQ((*info)["process_id"], c.believed ? static_cast<unsigned>(client.process.pid()) : 0u) << c.name;
    EXPECT_EQ((*info)["process_path"], c.believed ? client_path() : "") << c.name;
  }
}

}  // namespace
