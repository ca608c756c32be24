#include "wayland_windows.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/active_window.hpp"

namespace fixtures {

Process wayland_window(const std::string& socket, const std::string& runtime_dir, const WaylandWindow& window) {
  static const char* script = R"(
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib
GLib.set_prgname(sys.argv[1])
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[2])
w.set_default_size(400, 300)
if sys.argv[3]:
    css = Gtk.CssProvider()
    css.load_from_data(("window, window * { background: %s; }" % sys.argv[3]).encode())
    Gtk.StyleContext.add_provider_for_screen(w.get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
if sys.argv[4] == "fullscreen":
    w.fullscreen()
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)";
  return Process({"/usr/bin/python3", "-c", script, window.app_id, window.title, window.fill,
                  window.fullscreen ? "fullscreen" : ""},
                 {{"GDK_BACKEND", "wayland"},
                  {"WAYLAND_DISPLAY", socket},
                  {"XDG_RUNTIME_DIR", runtime_dir},
                  {"NO_AT_BRIDGE", "1"}},
                 true);
}

bool front_is(const std::string& title) {
  auto w = platform::active_window();
  return w && w->title == title;
}

void open_two_windows(const std::string& socket, const std::string& runtime_dir, Process& first, Process& second) {
  using namespace std::chrono_literals;
  first = wayland_window(socket, runtime_dir, {"pelmo.probe.first", "First window"});
  ASSERT_TRUE(eventually([] { return front_is("First window"); }, 15s));
  second = wayland_window(socket, runtime_dir, {"pelmo.probe.second", "Second window"});
  ASSERT_TRUE(eventually([] { return front_is("Second window"); }, 15s));
  auto w = platform::active_window();
  EXPECT_EQ(w->app_name, "pelmo.probe.second");
  EXPECT_EQ(w->process_id, static_cast<std::uint32_t>(second.pid()));
  EXPECT_EQ(w->process_path, std::filesystem::canonical("/usr/bin/python3").string());
}

}  // namespace fixtures
