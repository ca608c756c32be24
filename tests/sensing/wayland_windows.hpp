// GTK windows as native Wayland clients of a compositor the test started, and what the app's
// window query says of them.
#pragma once

#include <string>

#include "fixtures.hpp"

namespace fixtures {

struct WaylandWindow {
  std::string app_id;
  std::string title;
  std::string fill = "";  // a CSS colour the whole window is painted with; "" for GTK's own look
  bool fullscreen = false;
};

// The window opened on the compositor at `socket` (an absolute path) with `runtime_dir`.
Process wayland_window(const std::string& socket, const std::string& runtime_dir, const WaylandWindow& window);

// Whether the app's window query names `title` as the window in front.
bool front_is(const std::string& title);

// Two native windows opened in turn ("First window", "Second window"): each comes to the front
// as itself; the second with its app id, its real pid and its executable.
void open_two_windows(const std::string& socket, const std::string& runtime_dir, Process& first, Process& second);

}  // namespace fixtures
