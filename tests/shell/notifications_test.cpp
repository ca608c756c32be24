// The notification facility against python3-dbusmock's notification daemon on a private session
// bus. CTest runs each test in a process of its own: the facility keeps its bus for good.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sensing/fixtures.hpp"
#include "shell/main_thread.hpp"
#include "shell/notifications.hpp"

namespace {

using namespace std::chrono_literals;
namespace n = shell::notifications;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Runs the main loop until `done` holds or the time is up.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return done();
}

void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

struct Notified {
  std::uint32_t replaces = 0;
  std::string title, body;
  std::vector<std::string> actions;
  int urgency = -1;
  int expire = 0;
};

struct Calls {
  std::vector<Notified> notify;
  std::vector<std::uint32_t> closed;
};

// A session bus of the test's own, with or without the mocked service.
class NotificationsTest : public ::testing::Test {
 protected:
  void start(bool with_service) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    shell::mark_main_thread();
    GError* error = nullptr;
    peer_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(peer_, nullptr) << error->message;
    if (!with_service) return;
    mock_ = fixtures::Process({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
                              {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}, /*quiet=*/true);
    ASSERT_EQ(fixtures::run({"gdbus", "wait", "--session", "--timeout", "15", kName},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}),
              0);
  }
  void TearDown() override {
    if (peer_) g_object_unref(peer_);
  }

  GVariant* mock_call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(peer_, kName, kPath, "org.freedesktop.DBus.Mock", method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!r) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }

  void emit(const char* signal, GVariant* args_tuple) {
    GVariantBuilder av;
    g_variant_builder_init(&av, G_VARIANT_TYPE("av"));
    GVariantIter it;
    g_variant_iter_init(&it, args_tuple);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
      g_variant_builder_add(&av, "v", child);
      g_variant_unref(child);
    }
    std::string signature(g_variant_get_type_string(args_tuple));
    signature = signature.substr(1, signature.size() - 2);
    g_variant_ref_sink(args_tuple);
    g_variant_unref(args_tuple);
    if (GVariant* r = mock_call("EmitSignal", g_variant_new("(sssav)", kName, signal, signature.c_str(), &av)))
      g_variant_unref(r);
  }

  Calls calls() {
    Calls out;
    GVariant* r = mock_call("GetCalls", nullptr);
    if (!r) return out;
    GVariantIter* list = nullptr;
    g_variant_get(r, "(a(tsav))", &list);
    guint64 when = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(list, "(t&sav)", &when, &method, &args)) {
      std::vector<GVariant*> a;
      GVariant* v = nullptr;
      while (g_variant_iter_next(args, "v", &v)) a.push_back(v);
      if (std::string_view(method) == "Notify" && a.size() == 8) {
        Notified call;
        call.replaces = g_variant_get_uint32(a[1]);
        call.title = g_variant_get_string(a[3], nullptr);
        call.body = g_variant_get_string(a[4], nullptr);
        gsize count = 0;
        const gchar** actions = g_variant_get_strv(a[5], &count);
        call.actions.assign(actions, actions + count);
        g_free(actions);
        guchar urgency = 0;
        if (g_variant_lookup(a[6], "urgency", "y", &urgency)) call.urgency = urgency;
        call.expire = g_variant_get_int32(a[7]);
        out.notify.push_back(call);
      } else if (std::string_view(method) == "CloseNotification" && a.size() == 1) {
        // The mock declares the id signed; the service's own interface has it unsigned.
        out.closed.push_back(g_variant_is_of_type(a[0], G_VARIANT_TYPE_INT32)
                                 ? static_cast<std::uint32_t>(g_variant_get_int32(a[0]))
                                 : g_variant_get_uint32(a[0]));
      }
      for (GVariant* x : a) g_variant_unref(x);
    }
    g_variant_iter_free(list);
    g_variant_unref(r);
    return out;
  }

  // Shows and waits for the answer.
  pelmo::Result<std::uint32_t> show(const n::Notice& notice, n::Handlers handlers = {}) {
    std::optional<pelmo::Result<std::uint32_t>> out;
    n::show(notice, std::move(handlers), [&](pelmo::Result<std::uint32_t> r) { out = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return out.value_or(pelmo::fail("no answer"));
  }

  pelmo::Result<void> close(std::uint32_t id) {
    std::optional<pelmo::Result<void>> out;
    n::close(id, [&](pelmo::Result<void> r) { out = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return out.value_or(pelmo::fail("no answer"));
  }

  fixtures::DBusDaemon bus_{"session"};
  fixtures::Process mock_;
  GDBusConnection* peer_ = nullptr;
};

const n::Notice kWarning{"Are you still there?",
                         "You'll be automatically clocked out in: 60 seconds",
                         n::Urgency::Critical,
                         {{"im-here", "I'm Here"}, {"open", "Open Pelmo HR"}},
                         0};

TEST_F(NotificationsTest, ShowsReplacesAndClosesThroughTheService) {
  start(true);
  auto id = show(kWarning);
  ASSERT_TRUE(id) << id.error();
  n::Notice update = kWarning;
  update.body = "You'll be automatically clocked out in: 50 seconds";
  update.replaces_id = *id;
  auto again = show(update);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *id);
  ASSERT_TRUE(close(*id));

  Calls c = calls();
  ASSERT_EQ(c.notify.size(), 2u);
  EXPECT_EQ(c.notify[0].replaces, 0u);
  EXPECT_EQ(c.notify[0].title, "Are you still there?");
  EXPECT_EQ(c.notify[0].actions, (std::vector<std::string>{"im-here", "I'm Here", "open", "Open Pelmo HR"}));
  EXPECT_EQ(c.notify[1].replaces, *id);
  EXPECT_EQ(c.notify[1].body, "You'll be automatically clocked out in: 50 seconds");
  EXPECT_EQ(c.closed, std::vector<std::uint32_t>{*id});
}

TEST_F(NotificationsTest, UrgencyTravelsAsTheHintAndCriticalNeverExpires) {
  start(true);
  struct Case {
    n::Urgency urgency;
    int hint;
    int expire;
  } cases[] = {{n::Urgency::Low, 0, -1}, {n::Urgency::Normal, 1, -1}, {n::Urgency::Critical, 2, 0}};
  for (const auto& c : cases) {
    n::Notice notice = kWarning;
    notice.urgency = c.urgency;
    ASSERT_TRUE(show(notice));
  }
  Calls calls_made = calls();
  ASSERT_EQ(calls_made.notify.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls_made.notify[i].urgency, cases[i].hint) << i;
    EXPECT_EQ(calls_made.notify[i].expire, cases[i].expire) << i;
  }
}

TEST_F(NotificationsTest, ActionsAndDismissalReachTheirHandlersOnly) {
  start(true);
  std::vector<std::string> actions;
  std::vector<std::uint32_t> closed;
  n::Handlers h;
  h.on_action = [&](const std::string& a) { actions.push_back(a); };
  h.on_closed = [&](std::uint32_t reason) { closed.push_back(reason); };
  auto id = show(kWarning, h);
  ASSERT_TRUE(id);
  auto other = show(kWarning);  // someone else's: its signals are not ours
  ASSERT_TRUE(other);

  emit("ActivationToken", g_variant_new("(us)", *id, "token-1"));
  emit("ActionInvoked", g_variant_new("(us)", *id, "im-here"));
  emit("ActionInvoked", g_variant_new("(us)", *other, "open"));
  EXPECT_TRUE(pump_until([&] { return actions.size() == 1; }));
  emit("NotificationClosed", g_variant_new("(uu)", *id, 2u));
  EXPECT_TRUE(pump_until([&] { return closed.size() == 1; }));
  EXPECT_EQ(actions, std::vector<std::string>{"im-here"});
  EXPECT_EQ(closed, std::vector<std::uint32_t>{2});

  // What we close ourselves is no news to the handlers (the mock reports it as closed).
  auto third = show(kWarning, h);
  ASSERT_TRUE(third);
  ASSERT_TRUE(close(*third));
  pump_for(300ms);
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(NotificationsTest, KeyedNoticesReplaceEachOtherAndAreWithdrawn) {
  start(true);
  pelmo::DesktopNotice notice{"Are you still there?", "in: 120 seconds", {{"im-here", "I'm Here"}}, {}};
  n::show_keyed("idle", notice);
  notice.body = "in: 110 seconds";
  n::show_keyed("idle", notice);
  ASSERT_TRUE(pump_until([&] { return calls().notify.size() == 2; }));
  n::withdraw_keyed("idle");
  ASSERT_TRUE(pump_until([&] { return calls().closed.size() == 1; }));
  Calls c = calls();
  EXPECT_EQ(c.notify[0].replaces, 0u);
  EXPECT_EQ(c.notify[0].urgency, 2);
  EXPECT_NE(c.notify[1].replaces, 0u) << "the second text replaces the first";
  EXPECT_EQ(c.notify[1].body, "in: 110 seconds");
  EXPECT_EQ(c.closed[0], c.notify[1].replaces);

  // Dismissed by the user: not shown again under that key until it is withdrawn.
  n::show_keyed("idle", notice);
  ASSERT_TRUE(pump_until([&] { return calls().notify.size() == 3; }));
  std::uint32_t third = c.notify[1].replaces + 1;  // the mock numbers its notifications in order
  emit("NotificationClosed", g_variant_new("(uu)", third, 2u));
  pump_for(200ms);
  n::show_keyed("idle", notice);
  pump_for(300ms);
  EXPECT_EQ(calls().notify.size(), 3u);
  n::withdraw_keyed("idle");
  n::show_keyed("idle", notice);
  EXPECT_TRUE(pump_until([&] { return calls().notify.size() == 4; }));
}

TEST_F(NotificationsTest, APageThatWentTakesItsNoticesAlongAndLeavesTheNativeOnes) {
  start(true);
  std::vector<std::uint32_t> page;
  for (int i = 0; i < 2; ++i)
    n::show_for_page(kWarning, [&](pelmo::Result<std::uint32_t> r) {
      ASSERT_TRUE(r) << r.error();
      page.push_back(*r);
    });
  n::show_keyed("idle", {"Are you still there?", "in: 120 seconds", {{"im-here", "I'm Here"}}, {}});
  ASSERT_TRUE(pump_until([&] { return page.size() == 2 && calls().notify.size() == 3; }));
  n::withdraw_page_notices();
  ASSERT_TRUE(pump_until([&] { return calls().closed.size() == 2; }));
  pump_for(200ms);
  std::vector<std::uint32_t> closed = calls().closed;
  std::sort(closed.begin(), closed.end());
  std::sort(page.begin(), page.end());
  EXPECT_EQ(closed, page) << "only the page's: the waker's stays";
  n::withdraw_page_notices();  // nothing left of the page's
  pump_for(200ms);
  EXPECT_EQ(calls().closed.size(), 2u);
}

TEST_F(NotificationsTest, NoServiceOnTheBusAnswersUnavailable) {
  start(false);
  auto id = show(kWarning);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "unavailable");
  auto closed = close(7);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "unavailable");
  // The keyed calls of the native side drop the failure.
  n::show_keyed("idle", {"Are you still there?", "", {}, {}});
  pump_for(200ms);
}

TEST(NotificationsNoBus, NoSessionBusAnswersUnavailable) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  shell::mark_main_thread();
  std::optional<pelmo::Result<std::uint32_t>> out;
  n::show(kWarning, {}, [&](pelmo::Result<std::uint32_t> r) { out = std::move(r); });
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), "unavailable");
}

}  // namespace
