// Headless Wayland compositors and native windows for the Wayland tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "fixtures.hpp"
#include "wayland_windows.hpp"

namespace fixtures {

// An unprivileged user for compositors that will not run as root.
inline constexpr uid_t kNobody = 65534;

// Points this process at a compositor: what the app's environment holds in a Wayland session.
void enter_wayland_session(const std::string& socket);

struct Compositor {
  pelmo::testing::TempDir dir;
  Process process;
  std::string socket;  // absolute path of its Wayland socket

  // sway's IPC socket, which it names after its pid.
  std::string sway_socket() const;
  bool wait_for_socket(const std::string& name);
  // The interfaces of the globals it offers, as a client sees them.
  std::vector<std::string> globals() const;
};

// sway refuses to run as root: it runs as nobody, in a runtime directory of its own.
bool start_sway(Compositor& c);

// A GTK window on the compositor `c`.
inline Process wayland_window(const Compositor& c, const WaylandWindow& window) {
  return wayland_window(c.socket, c.dir.path().string(), window);
}

}  // namespace fixtures
