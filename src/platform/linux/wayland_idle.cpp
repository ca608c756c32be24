#include "platform/linux/wayland_idle.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "file_log/file_log.hpp"
#include "kde-idle-client-protocol.h"

namespace platform::wayland_idle {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(2);

std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class Probe { pending, available, unavailable };

struct State {
  std::mutex mutex;
  std::condition_variable probed;
  Probe probe = Probe::pending;
  std::string_view source;
  Reading reading;
};

State& state() {
  static State* s = new State();  // the thread lives as long as the process
  return *s;
}

void became_idle() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.reading = {.idle = true, .idle_event_ms = monotonic_ms()};
}

void became_active() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.reading = {};
}

// What the registry offers, and the objects this client made from it.
struct Globals {
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* kde = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle_timeout* timeout = nullptr;
};

// Proxies are not freed with their connection.
void disconnect(wl_display* display, Globals& g) {
  if (g.notification) ext_idle_notification_v1_destroy(g.notification);
  if (g.timeout) org_kde_kwin_idle_timeout_destroy(g.timeout);
  if (g.notifier) ext_idle_notifier_v1_destroy(g.notifier);
  if (g.kde) org_kde_kwin_idle_destroy(g.kde);
  if (g.seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(g.seat));
  if (g.registry) wl_registry_destroy(g.registry);
  wl_display_disconnect(display);
}

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (!g->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (!g->notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    g->notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (!g->kde && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    g->kde = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistry = {on_global, on_global_remove};

void ext_idled(void*, ext_idle_notification_v1*) { became_idle(); }
void ext_resumed(void*, ext_idle_notification_v1*) { became_active(); }
constexpr ext_idle_notification_v1_listener kExt = {ext_idled, ext_resumed};

void kde_idle(void*, org_kde_kwin_idle_timeout*) { became_idle(); }
void kde_resumed(void*, org_kde_kwin_idle_timeout*) { became_active(); }
constexpr org_kde_kwin_idle_timeout_listener kKde = {kde_idle, kde_resumed};

void settle(Probe probe, std::string_view source) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.probe = probe;
    s.source = source;
    s.reading = {};
  }
  s.probed.notify_all();
}

// Connects, subscribes to the first protocol offered, then dispatches its events until the
// connection ends.
void run() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return settle(Probe::unavailable, {});
  Globals g;
  g.registry = wl_display_get_registry(display);
  wl_registry_add_listener(g.registry, &kRegistry, &g);
  if (wl_display_roundtrip(display) < 0 || !g.seat || (!g.notifier && !g.kde)) {
    disconnect(display, g);
    return settle(Probe::unavailable, {});
  }
  if (g.notifier) {
    g.notification = ext_idle_notifier_v1_get_idle_notification(g.notifier, kTimeoutMs, g.seat);
    ext_idle_notification_v1_add_listener(g.notification, &kExt, nullptr);
  } else {
    g.timeout = org_kde_kwin_idle_get_idle_timeout(g.kde, g.seat, kTimeoutMs);
    org_kde_kwin_idle_timeout_add_listener(g.timeout, &kKde, nullptr);
  }
  if (wl_display_roundtrip(display) < 0) {
    disconnect(display, g);
    return settle(Probe::unavailable, {});
  }
  settle(Probe::available, g.notifier ? "ext-idle-notify" : "kde-idle");
  while (wl_display_dispatch(display) >= 0) {
  }
  file_log::warn("app_lib::macos_input", "[macos_input] the Wayland compositor closed the idle connection: {}",
                 std::strerror(wl_display_get_error(display)));
  disconnect(display, g);
  settle(Probe::unavailable, {});
}

void start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      settle(Probe::unavailable, {});
    }
  });
}

}  // namespace

double seconds_at(const Reading& reading, std::int64_t now_ms) {
  if (!reading.idle) return 0.0;
  const std::int64_t since = reading.idle_event_ms - kTimeoutMs;
  return now_ms > since ? static_cast<double>(now_ms - since) / 1000.0 : 0.0;
}

std::optional<std::string_view> source() {
  start_once();
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.probed.wait_for(lock, kProbeTimeout, [&] { return s.probe != Probe::pending; });
  if (s.probe != Probe::available) return std::nullopt;
  return s.source;
}

std::optional<double> idle_seconds() {
  if (!source()) return std::nullopt;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return seconds_at(s.reading, monotonic_ms());
}

}  // namespace platform::wayland_idle
