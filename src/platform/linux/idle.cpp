#include "platform/idle.hpp"

#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include "file_log/file_log.hpp"
#include "platform/linux/bus.hpp"
#include "platform/linux/wayland_idle.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/session_type.hpp"

namespace platform {
namespace {

std::optional<double> x11_idle_seconds() {
  static std::uint64_t checked_generation = 0;
  static bool extension_present = false;
  static XScreenSaverInfo info;  // a plain struct: no allocation per reading

  x11::Session session;
  if (!session) return std::nullopt;
  Display* display = session.display();
  if (checked_generation != session.generation()) {
    int event_base = 0, error_base = 0;
    extension_present = XScreenSaverQueryExtension(display, &event_base, &error_base);
    checked_generation = session.generation();
  }
  if (!extension_present) return std::nullopt;
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info) || session.take_error() != 0)
    return std::nullopt;
  return static_cast<double>(info.idle) / 1000.0;
}

std::optional<double> mutter_idle_seconds() {
  GDBusConnection* bus = kept_session_bus();
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
      "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  return static_cast<double>(ms) / 1000.0;
}

// Chosen once, by what answers first in a fixed order.
enum class Source { mutter, wayland_protocol, x11, none };

Source chosen_source() {
  static const Source chosen = [] {
    if (!wayland_session()) return Source::x11;
    if (mutter_idle_seconds()) return Source::mutter;
    if (wayland_idle::source()) return Source::wayland_protocol;
    // XWayland's reading sees only input to X11 programs: someone typing in a Wayland program
    // would look idle and be clocked out while working.
    file_log::warn("app_lib::macos_input",
                   "[macos_input] no idle source answers in this Wayland session: idle time is unknown and "
                   "counts as 0");
    return Source::none;
  }();
  return chosen;
}

}  // namespace

std::optional<double> system_idle_seconds() {
  switch (chosen_source()) {
    case Source::mutter:
      return mutter_idle_seconds();
    case Source::wayland_protocol:
      return wayland_idle::idle_seconds();
    case Source::x11:
      return x11_idle_seconds();
    case Source::none:
      break;
  }
  return std::nullopt;
}

std::string idle_source() {
  switch (chosen_source()) {
    case Source::mutter:
      return "mutter";
    case Source::wayland_protocol:
      return std::string(wayland_idle::source().value_or("none"));
    case Source::x11:
      return "x11";
    case Source::none:
      break;
  }
  return "none";
}

}  // namespace platform
