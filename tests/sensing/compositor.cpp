#include "compositor.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fixtures {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void enter_wayland_session(const std::string& socket) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  // No Mutter here: the session bus is not asked.
  ::unsetenv("DISPLAY");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
}

std::string Compositor::sway_socket() const {
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("sway-ipc.")) return e.path().string();
  return "";
}

bool Compositor::wait_for_socket(const std::string& name) {
  socket = (dir.path() / name).string();
  return eventually([&] { return fs::exists(socket); }, 15s);
}

std::vector<std::string> Compositor::globals() const {
  std::vector<std::string> names;
  wl_display* display = wl_display_connect(socket.c_str());
  if (!display) return names;
  static constexpr wl_registry_listener listener = {
      [](void* out, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        static_cast<std::vector<std::string>*>(out)->push_back(interface);
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &names);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return names;
}

bool start_sway(Compositor& c) {
  if (::access("/usr/bin/sway", X_OK) != 0) return false;
  if (::chown(c.dir.path().c_str(), kNobody, kNobody) != 0 || ::chmod(c.dir.path().c_str(), 0700) != 0) return false;
  std::ofstream(c.dir / "config") << "output HEADLESS-1 mode 1280x1024\nxwayland disable\n";
  const std::string home = c.dir.path().string();
  c.process = Process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i", "HOME=" + home,
                       "XDG_RUNTIME_DIR=" + home, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                       "WLR_LIBINPUT_NO_DEVICES=1", "PATH=/usr/bin:/bin", "sway", "-c", home + "/config"},
                      {}, /*quiet=*/true);
  for (const auto& name : {"wayland-1", "wayland-0", "wayland-2"}) {
    if (eventually([&] { return fs::exists(c.dir / name); }, 5s)) return c.wait_for_socket(name);
  }
  return false;
}

}  // namespace fixtures
