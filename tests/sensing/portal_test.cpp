// Screenshots through the desktop portal: the real xdg-desktop-portal with its wlroots backend
// under headless sway, and, for answers no real portal gives, a portal mocked with
// python3-dbusmock. The app's side sees no compositor of its own (WAYLAND_DISPLAY leads nowhere),
// so the portal is its only way to the screen. The permission question is asked once per process,
// and CTest runs each test in a process of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <png.h>

#include "common/temp_dir.hpp"
#include "compositor.hpp"
#include "fixtures.hpp"
#include "jpeg.hpp"
#include "monitoring/monitoring.hpp"
#include "platform/imaging.hpp"
#include "platform/linux/bus.hpp"
#include "platform/linux/portal_capture.hpp"
#include "platform/screen_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using fixtures::wait_for_name;

// The app's side of the session: Wayland, but no compositor to ask, and the given session bus.
void enter_portal_session(const std::string& bus) {
  fixtures::enter_wayland_session("/nonexistent/wayland-0");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

// Where the wlroots backend has the compositor's screen written.
const fs::path kBackendFile = "/tmp/out.png";

// sway, PipeWire (without which the wlroots backend exits), the backend, the permission store and
// the portal itself, on a private session bus with no service to activate.
struct RealPortal {
  fixtures::Compositor sway;
  fixtures::DBusDaemon bus{"session"};
  pelmo::testing::TempDir home;  // the permission store's database, the portal's runtime directory
  fixtures::Process pipewire, backend, store, portal;
  std::string skipped;  // why it cannot run here; empty when it runs
  bool offered = false;

  RealPortal() {
    for (const char* program : {"/usr/bin/pipewire", "/usr/libexec/xdg-desktop-portal",
                                "/usr/libexec/xdg-desktop-portal-wlr", "/usr/libexec/xdg-permission-store"})
      if (::access(program, X_OK) != 0) skipped = std::string(program) + " is not installed";
    if (skipped.empty() && !fixtures::start_sway(sway)) skipped = "headless sway did not start here";
    if (!skipped.empty()) return;
    const std::string run_dir = sway.dir.path().string();
    pipewire = fixtures::Process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
                                  "HOME=" + run_dir, "XDG_RUNTIME_DIR=" + run_dir, "PATH=/usr/bin:/bin", "pipewire"},
                                 {}, /*quiet=*/true);
    if (!fixtures::eventually([&] { return fs::exists(sway.dir / "pipewire-0"); }, 10s)) {
      skipped = "PipeWire did not start here";
      return;
    }
    const std::map<std::string, std::string> session = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                        {"WAYLAND_DISPLAY", sway.socket},
                                                        {"XDG_CURRENT_DESKTOP", "sway"},
                                                        {"XDG_RUNTIME_DIR", run_dir},
                                                        {"XDG_DATA_HOME", home.path().string()}};
    backend = fixtures::Process({"/usr/libexec/xdg-desktop-portal-wlr"}, session, /*quiet=*/true);
    store = fixtures::Process({"/usr/libexec/xdg-permission-store"}, session, /*quiet=*/true);
    if (!wait_for_name(bus.address(), "org.freedesktop.impl.portal.desktop.wlr") ||
        !wait_for_name(bus.address(), "org.freedesktop.impl.portal.PermissionStore")) {
      skipped = "the portal's backend or permission store did not start here";
      return;
    }
    // Started last: it looks for its backends once, at start.
    auto portal_env = session;
    portal_env["XDG_RUNTIME_DIR"] = home.path().string();
    portal = fixtures::Process({"/usr/libexec/xdg-desktop-portal"}, portal_env, /*quiet=*/true);
    if (!wait_for_name(bus.address(), "org.freedesktop.portal.Desktop")) {
      skipped = "xdg-desktop-portal did not start here";
      return;
    }
    enter_portal_session(bus.address());
    // It exports the screenshot interface once it has found its backend.
    offered = fixtures::eventually([] { return platform::portal::screenshot_offered(); }, 10s);
  }

  void store_permission(const std::string& values) {
    ASSERT_TRUE(fixtures::store_screenshot_permission(bus.address(), values));
  }
};

std::uint32_t pixel(const platform::Frame& f, int x, int y) {
  return *reinterpret_cast<const std::uint32_t*>(f.data + y * f.stride + x * 4) & 0xffffff;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
      return false;
  return true;
}

constexpr std::uint32_t kWindowColour = 0xe08020;

TEST(PortalCapture, TheCompositorsOutputAsAJpeg) {
  RealPortal portal;
  if (!portal.skipped.empty()) GTEST_SKIP() << portal.skipped;
  ASSERT_TRUE(portal.offered) << "the portal runs but offers no screenshots";
  EXPECT_EQ(platform::capture_source(), "portal");
  ASSERT_NO_FATAL_FAILURE(portal.store_permission("['yes']"));
  auto window = fixtures::wayland_window(portal.sway, {"pelmo.probe.portal", "Portal probe", "#e08020"});

  // The window fills sway's one output but for its border and title: its colour is in the middle.
  std::optional<platform::Image> shot;
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        shot.reset();
        auto got = platform::portal::capture_screen([&](const platform::Frame& f) {
          shot = platform::Image{f.width, f.height, f.stride,
                                 std::vector<std::uint8_t>(f.data, f.data + f.stride * f.height)};
        });
        return got && shot && near(pixel(shot->frame(), shot->width / 2, shot->height / 2), kWindowColour, 2);
      },
      20s));
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 1024);
  EXPECT_FALSE(fs::exists(kBackendFile)) << "the portal's file was left behind";

  // The compositor's own capture of the same screen, pixel for pixel.
  pelmo::testing::TempDir dir;
  ASSERT_EQ(fixtures::run({"grim", (dir / "own.png").string()}, {{"WAYLAND_DISPLAY", portal.sway.socket}}), 0);
  const std::string own_file = pelmo::testing::read_file(dir / "own.png");
  auto own = platform::decode_png(std::vector<std::uint8_t>(own_file.begin(), own_file.end()), 16384);
  ASSERT_TRUE(own) << own.error();
  ASSERT_EQ(own->width, shot->width);
  ASSERT_EQ(own->height, shot->height);
  int differing = 0;
  for (int y = 0; y < own->height; ++y)
    for (int x = 0; x < own->width; ++x) differing += pixel(own->frame(), x, y) != pixel(shot->frame(), x, y);
  EXPECT_EQ(differing, 0);

  // And through the screenshot command's scaling and JPEG.
  auto jpeg = monitoring::capture_screenshot();
  ASSERT_TRUE(jpeg) << jpeg.error();
  const fixtures::Decoded decoded = fixtures::decode(*jpeg);
  ASSERT_EQ(decoded.width, 1280);
  ASSERT_EQ(decoded.height, 1024);
  const int x = decoded.width / 2, y = decoded.height / 2;
  for (int channel : {0, 1, 2})
    EXPECT_NEAR(decoded.mean(channel, x - 8, y - 8, x + 8, y + 8), (kWindowColour >> (16 - 8 * channel)) & 0xff, 12)
        << "channel " << channel;
}

TEST(PortalPermission, ThePermissionStoresWordForHostPrograms) {
  RealPortal portal;
  if (!portal.skipped.empty()) GTEST_SKIP() << portal.skipped;
  ASSERT_TRUE(portal.offered) << "the portal runs but offers no screenshots";
  struct Case {
    const char* name;
    const char* stored;  // null: nothing stored
    bool permitted;
  } cases[] = {
      {"an empty store", nullptr, false},
      {"refused", "['no']", false},
      {"granted", "['yes']", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_NO_FATAL_FAILURE(portal.store_permission(c.stored));
    }
    EXPECT_EQ(monitoring::has_screen_recording_permission(false), c.permitted);
    // Until then a capture asks the desktop nothing: a dialog is the permission question's alone.
    auto shot = platform::portal::capture_screen([](const platform::Frame&) {});
    if (c.permitted)
      EXPECT_TRUE(shot) << shot.error();
    else
      EXPECT_EQ(shot.error(), "capture failed: the desktop has not allowed screenshots");
  }
}

// The wlroots backend keeps no permission: the question is one screenshot, which it answers.
TEST(PortalPermission, APromptAsksWithOneScreenshot) {
  RealPortal portal;
  if (!portal.skipped.empty()) GTEST_SKIP() << portal.skipped;
  ASSERT_TRUE(portal.offered) << "the portal runs but offers no screenshots";
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));
  EXPECT_TRUE(monitoring::has_screen_recording_permission(true));
  EXPECT_TRUE(monitoring::has_screen_recording_permission(false));
  EXPECT_FALSE(fs::exists(kBackendFile)) << "the portal's file was left behind";
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kStore = "org.freedesktop.impl.portal.PermissionStore";

// A portal that answers as told: a Response with the given code and URI 100 ms after each call
// (on a request path of its own, as portals did before the predictable one), or none at all;
// with `granted`, a permission store that holds the grant for host programs.
struct FakePortal {
  fixtures::DBusDaemon bus{"session"};
  fixtures::Process mock, store;
  bool started = false;

  explicit FakePortal(bool granted) {
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    mock = fixtures::Process({"/usr/bin/python3", "-m", "dbusmock", kPortal, "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.Screenshot"},
                             env, /*quiet=*/true);
    if (granted)
      store = fixtures::Process(
          {"/usr/bin/python3", "-m", "dbusmock", kStore, "/org/freedesktop/impl/portal/PermissionStore", kStore}, env,
          /*quiet=*/true);
    started = wait_for_name(bus.address(), kPortal) && (!granted || wait_for_name(bus.address(), kStore));
    enter_portal_session(bus.address());
    started = started && mock_call("AddProperty", g_variant_new("(ssv)", "org.freedesktop.portal.Screenshot", "version",
                                                                g_variant_new_uint32(2)));
    if (granted)
      started = started && mock_call("AddMethod",
                                     g_variant_new("(sssss)", kStore, "Lookup", "ss", "a{sas}v",
                                                   "ret = ({'': ['yes']}, dbus.Byte(0))"),
                                     nullptr, kStore, "/org/freedesktop/impl/portal/PermissionStore");
  }

  bool mock_call(const char* method, GVariant* arguments, GVariant** reply_out = nullptr, const char* service = kPortal,
                 const char* path = "/org/freedesktop/portal/desktop") {
    GDBusConnection* connection = platform::open_bus(G_BUS_TYPE_SESSION);
    if (!connection) return false;
    GVariant* reply = g_dbus_connection_call_sync(connection, service, path, "org.freedesktop.DBus.Mock", method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return false;
    if (reply_out)
      *reply_out = reply;
    else
      g_variant_unref(reply);
    return true;
  }

  bool answer(std::optional<std::pair<int, std::string>> response) {
    std::string code =
        "path = '/org/freedesktop/portal/desktop/request/fake/' "
        "+ args[1]['handle_token']\n"
        "if path not in objects: self.AddObject(path, "
        "'org.freedesktop.portal.Request', {}, [])\n";
    if (response)
      code += fmt::format(
          "from gi.repository import GLib\n"
          "GLib.timeout_add(100, lambda p=path: "
          "objects[p].EmitSignal('org.freedesktop.portal.Request', 'Response',"
          " 'ua{{sv}}', [{}, {{'uri': '{}'}}]) and False)\n",
          response->first, response->second);
    code += "ret = path\n";
    return mock_call("AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.Screenshot", "Screenshot", "sa{sv}",
                                                "o", code.c_str()));
  }

  int screenshot_calls() {
    GVariant* reply = nullptr;
    if (!mock_call("GetMethodCalls", g_variant_new("(s)", "Screenshot"), &reply)) return -1;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    const int count = static_cast<int>(g_variant_n_children(calls));
    g_variant_unref(calls);
    g_variant_unref(reply);
    return count;
  }
};

// A 4 × 2 PNG of one colour.
void write_png(const fs::path& path, std::uint32_t rgb) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 8; ++i)
    pixels.insert(pixels.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 4;
  png.height = 2;
  png.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

TEST(PortalCapture, OnlyALocalRegularPngFileIsTaken) {
  FakePortal portal(/*granted=*/true);
  if (!portal.started) GTEST_SKIP() << "python3-dbusmock did not start here";
  pelmo::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(write_png(dir / "target.png", 0x336699));
  fs::create_symlink(dir / "target.png", dir / "link.png");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  pelmo::testing::write_file(dir / "notes.txt", "not an image");
  const std::string at = "file://" + dir.path().string();

  struct Case {
    const char* name;
    std::pair<int, std::string> response;
    const char* error;  // null: taken
  } cases[] = {
      {"a link to a PNG", {0, at + "/link.png"}, "symbolic links"},
      {"a web address", {0, "https://example.com/shot.png"}, "not a file"},
      {"another host's file", {0, "file://elsewhere" + dir.path().string() + "/target.png"}, "not a local file"},
      {"a folder", {0, at + "/folder"}, "not a regular file"},
      {"a pipe nobody writes to", {0, at + "/pipe"}, "not a regular file"},
      {"not a PNG", {0, at + "/notes.txt"}, "not a PNG image"},
      {"cancelled", {1, ""}, "cancelled"},
      {"refused", {2, ""}, "refused"},
      {"a PNG file", {0, at + "/target.png"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(portal.answer(c.response));
    std::uint32_t colour = 0;
    auto got = platform::portal::capture_screen([&](const platform::Frame& f) { colour = pixel(f, 3, 1); });
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(colour, 0x336699u);
    }
  }
  // Read, then removed; what a refused link pointed at is left alone.
  EXPECT_FALSE(fs::exists(dir / "target.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_TRUE(fs::exists(dir / "pipe"));
}

TEST(PortalCapture, APortalThatNeverAnswersFailsWithinTheBound) {
  FakePortal portal(/*granted=*/true);
  if (!portal.started) GTEST_SKIP() << "python3-dbusmock did not start here";
  ASSERT_TRUE(portal.answer(std::nullopt));
  const auto asked = std::chrono::steady_clock::now();
  auto got = monitoring::capture_screenshot();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "capture failed: the portal did not answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, platform::portal::kAnswerLimit + 3s);
}

TEST(PortalPermission, ARefusalIsNotAskedAgain) {
  FakePortal portal(/*granted=*/false);
  if (!portal.started) GTEST_SKIP() << "python3-dbusmock did not start here";
  ASSERT_TRUE(portal.answer(std::pair{2, std::string()}));
  EXPECT_FALSE(monitoring::has_screen_recording_permission(false));
  EXPECT_FALSE(monitoring::screen_fingerprint());
  EXPECT_EQ(portal.screenshot_calls(), 0) << "only the question may ask";
  EXPECT_FALSE(monitoring::has_screen_recording_permission(true));
  EXPECT_FALSE(monitoring::has_screen_recording_permission(true));
  EXPECT_EQ(portal.screenshot_calls(), 1);
}

// A dialog nobody decides holds the caller no longer than the bound.
TEST(PortalPermission, AnUndecidedPromptReturnsWithinTheBound) {
  FakePortal portal(/*granted=*/false);
  if (!portal.started) GTEST_SKIP() << "python3-dbusmock did not start here";
  ASSERT_TRUE(portal.answer(std::nullopt));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(monitoring::has_screen_recording_permission(true));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, platform::portal::kAnswerLimit + 3s);
  EXPECT_EQ(portal.screenshot_calls(), 1);
}

}  // namespace
