// Sleep, wake and lock events from a mocked logind and screensaver on private buses.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "file_log/file_log.hpp"
#include "fixtures.hpp"
#include "macos_input/macos_input.hpp"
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
  fixtures::Process screensaver{{"/usr/bin/python3", "-m", "dbusmock", "--template", "gnome_screensaver"},
                                {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"TMPDIR", "/tmp"}},
                                true};
  GDBusConnection* system_bus = nullptr;
  GDBusConnection* session_bus = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<int> inhibitors_at_suspending;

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

  void set_locked_hint(bool locked) {
    call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                    "org.freedesktop.login1.Session", "SetLockedHint", g_variant_new("(b)", locked));
  }

  void set_screensaver(bool active) {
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

TEST_F(SystemEvents, EachLockStateChangeGivesOneEventWhicheverSourceSaysIt) {
  call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                  "AddSession", g_variant_new("(ssusb)", "c1", "seat0", 1000u, "alice", TRUE));
  setenv("XDG_SESSION_ID", "c1", 1);
  fixtures::Process freedesktop({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver", "/ScreenSaver",
                                 "org.freedesktop.ScreenSaver"},
                                {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"TMPDIR", "/tmp"}}, true);
  ASSERT_TRUE(fixtures::eventually([&] { return has_owner(session_bus, "org.freedesktop.ScreenSaver"); }));
  auto listener = start();

  set_locked_hint(true);
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{"system://locked"});
  set_screensaver(true);  // the same lock, told by the second source
  // A request to lock is not a lock; another signal gives nothing either.
  call_and_forget(system_bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                  "org.freedesktop.login1.Session", "Lock", nullptr);
  emit_on_logind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                 g_variant_new_boolean(true));
  set_screensaver(false);
  EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{"system://locked", "system://unlocked"}));
  set_locked_hint(false);  // already unlocked
  set_screensaver(true);
  set_locked_hint(true);
  set_locked_hint(false);
  EXPECT_EQ(wait_for_events(4).size(), 4u);
  // The freedesktop screensaver counts the same way.
  for (bool active : {true, true, false})
    emit_mock_signal(session_bus, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
                     "ActiveChanged", g_variant_new_boolean(active));
  EXPECT_EQ(wait_for_events(6).size(), 6u);
  std::this_thread::sleep_for(200ms);  // room for a wrong extra event to arrive
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{"system://locked", "system://unlocked", "system://locked",
                                              "system://unlocked", "system://locked", "system://unlocked"}));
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
                                "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')"));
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
