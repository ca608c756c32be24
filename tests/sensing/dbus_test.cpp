// Sleep, wake and lock events from a mocked logind and screensaver on private buses.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_log/file_log.hpp"
#include "fixtures.hpp"
#include "macos_input/macos_input.hpp"
#include "common/time.hpp"
#include "system_events/system_events.hpp"

namespace {

using namespace std::chrono_literals;

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) throw std::runtime_error(error->message);
  return connection;
}

// Calls a method and hands back its reply (null on failure, with the failure recorded).
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

void call_and_forget(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters) {
  if (GVariant* reply = call(bus, name, path, interface, method, parameters)) g_variant_unref(reply);
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Has a dbusmock object emit a signal with one argument (or none).
void emit_mock_signal(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                      const char* signal, GVariant* argument) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  const char* signature = "";
  if (argument) {
    g_variant_builder_add(&args, "v", argument);
    signature = g_variant_get_type_string(argument);
  }
  call_and_forget(bus, name, path, "org.freedesktop.DBus.Mock", "EmitSignal",
                  g_variant_new("(sssav)", interface, signal, signature, &args));
}

std::filesystem::path log_dir() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/pelmo-events-log-XXXXXX";
    std::filesystem::path made = mkdtemp(pattern);
    file_log::init(made);
    return made;
  }();
  return dir;
}

// The log directory goes with the test program.
class RemoveLogDir : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(log_dir(), ignored);
  }
};
[[maybe_unused]] const auto* remove_log_dir = ::testing::AddGlobalTestEnvironment(new RemoveLogDir);

std::string log_text() {
  std::ifstream in(log_dir() / "pelmo-desktop.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private system bus with logind, a private session bus with the GNOME screensaver, and a
// recorder in place of the application.
class SystemEvents : public ::testing::Test {
 protected:
  fixtures::DBusDaemon system{"system"};
  fixtures::DBusDaemon session{"session"};
  fixtures::Process logind{{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                           {{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}, {"TMPDIR", "/tmp"}},
                           true};
  fixtures::Process screensaver = start_gnome_screensaver();
  GDBusConnection* system_bus = nullptr;
  GDBusConnection* session_bus = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<int> inhibitors_at_suspending;

  fixtures::Process start_gnome_screensaver() {
    return fixtures::Process({"/usr/bin/python3", "-m", "dbusmock", "--template", "gnome_screensaver"},
                             {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"TMPDIR", "/tmp"}}, true);
  }

  // KDE's and others': signals only, sent with EmitSignal.
  fixtures::Process start_freedesktop_screensaver() {
    return fixtures::Process({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver", "/ScreenSaver",
                              "org.freedesktop.ScreenSaver"},
                             {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"TMPDIR", "/tmp"}}, true);
  }

  void emit_freedesktop_active(bool active) {
    emit_mock_signal(session_bus, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
                     "ActiveChanged", g_variant_new_boolean(active));
  }

  void SetUp() override {
    log_dir();
    system_bus = connect(system.address());
    session_bus = connect(session.address());
    ASSERT_TRUE(fixtures::eventually([&] { return has_owner(system_bus, "org.freedesktop.login1"); }));
    ASSERT_TRUE(fixtures::eventually([&] { return has_owner(session_bus, "org.gnome.ScreenSaver"); }));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    unsetenv("XDG_SESSION_ID");
  }

  void TearDown() override {
    g_clear_object(&system_bus);
    g_clear_object(&session_bus);
  }

  pelmo::AppHandle recorder() {
    pelmo::AppHandle app;
    app.emit = [this](const std::string& event, const nlohmann::json& payload) {
      EXPECT_TRUE(payload.is_null()) << event;
      int inhibitors = event == "system://suspending" ? sleep_inhibitors() : -1;
      std::lock_guard lock(mutex);
      events.push_back(event);
      if (inhibitors >= 0) inhibitors_at_suspending.push_back(inhibitors);
      changed.notify_all();
      return true;
    };
    return app;
  }

  platform::PowerWatch start() {
    auto listener = system_events::listen(recorder());
    EXPECT_TRUE(listener) << listener.error();
    // The started line comes once the subscriptions are in place.
    std::string started = "[system_events] Linux lock/unlock listener started";
    auto count = [&] {
      std::string text = log_text();
      size_t n = 0;
      for (size_t at = text.find(started); at != std::string::npos; at = text.find(started, at + 1)) ++n;
      return n;
    };
    size_t before = count();
    EXPECT_TRUE(fixtures::eventually([&] { return count() > before; }));
    return std::move(listener.value());
  }

  std::vector<std::string> wait_for_events(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return events.size() >= n; });
    return events;
  }

  int sleep_inhibitors() {
    GVariant* reply = call(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
    if (!reply) return -1;
    GVariant* list = g_variant_get_child_value(reply, 0);
    int n = static_cast<int>(g_variant_n_children(list));
    g_variant_unref(list);
    g_variant_unref(reply);
    return n;
  }

  void emit_on_logind(const char* path, const char* interface, const char* signal, GVariant* argument) {
    emit_mock_signal(system_bus, "org.freedesktop.login1", path, interface, signal, argument);
  }

  void prepare_for_sleep(bool starting) {
    emit_on_logind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                   g_variant_new_boolean(starting));
  }

  // A session of this process's user.
  void add_session(const std::string& id) {
    call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                    "AddSession", g_variant_new("(ssusb)", id.c_str(), "seat0", getuid(), "alice", TRUE));
  }

  void set_locked_hint(const std::string& id, bool locked) {
    call_and_forget(system_bus, "org.freedesktop.login1", ("/org/freedesktop/login1/session/" + id).c_str(),
                    "org.freedesktop.login1.Session", "SetLockedHint", g_variant_new("(b)", locked));
  }

  // The session logind names as the user's display; null: none.
  void set_display_session(const char* id) {
    // The template's GetUser adds a number to a text and fails.
    call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                    "AddMethod",
                    g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetUser", "u", "o",
                                  "ret = '/org/freedesktop/login1/user/%d' % args[0]"));
    std::string path = id ? std::string("/org/freedesktop/login1/session/") + id : "/";
    call_and_forget(system_bus, "org.freedesktop.login1",
                    ("/org/freedesktop/login1/user/" + std::to_string(getuid())).c_str(),
                    "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", "org.freedesktop.login1.User", "Display",
                                  g_variant_new("(so)", id ? id : "", path.c_str())));
  }

  void set_screensaver(bool active) {
    ASSERT_TRUE(fixtures::eventually([&] { return has_owner(session_bus, "org.gnome.ScreenSaver"); }));
    call_and_forget(session_bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                    "SetActive", g_variant_new("(b)", active));
  }
};

TEST_F(SystemEvents, SleepIsAnnouncedBeforeTheInhibitorGoesAndWakeTakesItAgain) {
  auto listener = start();
  EXPECT_TRUE(fixtures::eventually([&] { return sleep_inhibitors() == 1; }));

  prepare_for_sleep(true);
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://suspending"});
  EXPECT_TRUE(fixtures::eventually([&] { return sleep_inhibitors() == 0; })) << "the sleep is held";
  prepare_for_sleep(false);
  EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"system://suspending", "system://resumed"}));
  EXPECT_TRUE(fixtures::eventually([&] { return sleep_inhibitors() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(inhibitors_at_suspending, std::vector<int>{1});
  }

  std::string log = log_text();
  EXPECT_NE(log.find("[system_events] Linux sleep/wake (logind) listener started"), std::string::npos) << log;
  EXPECT_NE(log.find("[system_events] emitted system://suspending"), std::string::npos) << log;
  EXPECT_NE(log.find("[system_events] emitted system://resumed"), std::string::npos) << log;
}

TEST_F(SystemEvents, OurSessionsLockedHintIsTheOnlyWordOnLocking) {
  fixtures::Process freedesktop = start_freedesktop_screensaver();
  ASSERT_TRUE(fixtures::eventually([&] { return has_owner(session_bus, "org.freedesktop.ScreenSaver"); }));
  add_session("c1");
  setenv("XDG_SESSION_ID", "c1", 1);
  auto listener = start();

  // Screensavers that only blank the screen are not a lock where the session says otherwise.
  set_screensaver(true);
  emit_freedesktop_active(true);
  std::uint64_t before_lock = pelmo::now_ms();
  set_locked_hint("c1", true);
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://locked"});
  // A page that starts during the lock asks since when.
  auto since = system_events::locked_since_ms();
  ASSERT_TRUE(since.has_value());
  EXPECT_GE(*since, before_lock);
  EXPECT_LE(*since, pelmo::now_ms());
  // A request to lock is not a lock; another signal gives nothing either; nor does the screensaver
  // going away while the session stays locked.
  call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                  "org.freedesktop.login1.Session", "Lock", nullptr);
  emit_on_logind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                 g_variant_new_boolean(true));
  set_screensaver(false);
  set_locked_hint("c1", true);
  set_locked_hint("c1", false);
  EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"system://locked", "system://unlocked"}));
  EXPECT_EQ(system_events::locked_since_ms(), std::nullopt);
  set_locked_hint("c1", false);
  set_screensaver(true);
  set_locked_hint("c1", true);
  set_locked_hint("c1", false);
  EXPECT_EQ(wait_for_events(4).size(), 4u);
  std::this_thread::sleep_for(200ms);  // room for a wrong extra event to arrive
  std::lock_guard lock(mutex);
  EXPECT_EQ(events,
            (std::vector<std::string>{"system://locked", "system://unlocked", "system://locked", "system://unlocked"}));
}

TEST_F(SystemEvents, StartedWhileLockedTheUnlockIsReportedWhereverTheSessionIsFound) {
  struct Case {
    const char* name;
    const char* session;
    const char* xdg_session_id;  // null: unset
    bool display_session;        // logind names it as the user's display
  } cases[] = {
      {"XDG_SESSION_ID", "c1", "c1", false},
      // Started outside the session's processes (autostart, a terminal multiplexer).
      {"the user's display session", "c2", nullptr, true},
      {"a stale XDG_SESSION_ID gives way to the display session", "c3", "gone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_session(c.session);
    set_locked_hint(c.session, true);
    if (c.xdg_session_id)
      setenv("XDG_SESSION_ID", c.xdg_session_id, 1);
    else
      unsetenv("XDG_SESSION_ID");
    set_display_session(c.display_session ? c.session : nullptr);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    auto listener = start();
    set_screensaver(true);  // not a lock of its own: the session is
    set_screensaver(false);
    set_locked_hint(c.session, false);
    EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://unlocked"});
    set_locked_hint(c.session, true);
    EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"system://unlocked", "system://locked"}));
  }
}

TEST_F(SystemEvents, WithoutASessionTheScreensaversSayAndAreAskedAgainWhenOneRestarts) {
  fixtures::Process freedesktop = start_freedesktop_screensaver();
  ASSERT_TRUE(fixtures::eventually([&] { return has_owner(session_bus, "org.freedesktop.ScreenSaver"); }));
  set_screensaver(true);  // locked before we start
  auto listener = start();

  set_screensaver(false);
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://unlocked"});
  set_screensaver(true);
  EXPECT_EQ(wait_for_events(2).size(), 2u);
  // The screensaver starts afresh, inactive: it sends no signal, but the new owner is asked.
  screensaver = start_gnome_screensaver();
  EXPECT_EQ(wait_for_events(3).size(), 3u);
  set_screensaver(true);  // the new owner's signals count
  EXPECT_EQ(wait_for_events(4).size(), 4u);
  for (bool active : {false, false}) emit_freedesktop_active(active);
  EXPECT_EQ(wait_for_events(5).size(), 5u);
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{"system://unlocked", "system://locked", "system://unlocked",
                                              "system://locked", "system://unlocked"}));
}

TEST_F(SystemEvents, WithoutASystemBusTheListenerEndsQuietly) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  std::string line = "[system_events] distributed notification center is null";
  EXPECT_EQ(log_text().find(line), std::string::npos);
  {
    auto listener = system_events::listen(recorder());
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_TRUE(fixtures::eventually([&] { return log_text().find(line) != std::string::npos; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(events.empty());
}

TEST_F(SystemEvents, ARefusedInhibitorIsLoggedAndSleepStillReported) {
  call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                  "AddMethod",
                  g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "Inhibit", "ssss", "h",
                                "raise dbus.exceptions.DBusException('no', "
                                "name='org.freedesktop.DBus.Error.AccessDenied')"));
  auto listener = start();
  EXPECT_NE(log_text().find("[system_events] IORegisterForSystemPower failed"), std::string::npos);
  prepare_for_sleep(true);
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://suspending"});
}

// A GNOME Wayland session: the idle time comes from Mutter on the session bus.
TEST(WaylandIdle, ComesFromMutterAndIsZeroWhenNothingAnswers) {
  fixtures::DBusDaemon session("session");
  fixtures::Process mutter({"/usr/bin/python3", "-m", "dbusmock", "org.gnome.Mutter.IdleMonitor",
                            "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor"},
                           {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"TMPDIR", "/tmp"}}, true);
  GDBusConnection* bus = connect(session.address());
  ASSERT_TRUE(fixtures::eventually([&] { return has_owner(bus, "org.gnome.Mutter.IdleMonitor"); }));
  call_and_forget(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                  "org.freedesktop.DBus.Mock", "AddMethod",
                  g_variant_new("(sssss)", "org.gnome.Mutter.IdleMonitor", "GetIdletime", "", "t", "ret = 12900"));
  setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-pelmo-test", 1);
  unsetenv("DISPLAY");

  EXPECT_EQ(macos_input::get_idle_time(), 12u);
  EXPECT_EQ(macos_input::get_idle_state()["idleSeconds"], 12u);
  mutter.stop();
  EXPECT_EQ(macos_input::get_idle_time(), 0u);
  unsetenv("WAYLAND_DISPLAY");
  g_object_unref(bus);
}

}  // namespace
