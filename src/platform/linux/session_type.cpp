#include "platform/session_type.hpp"

#include <cstdlib>
#include <string_view>

namespace platform {

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

namespace {

bool desktop_listed(std::string_view desktop) {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  std::string_view list(desktops);
  while (!list.empty()) {
    auto colon = list.find(':');
    if (list.substr(0, colon) == desktop) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

bool kde_desktop() { return desktop_listed("KDE"); }

bool gnome_desktop() { return desktop_listed("GNOME"); }

}  // namespace platform
