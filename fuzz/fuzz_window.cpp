// Any window title, class and owner another X client can set, and any name its process can give
// itself, read back through "get_active_window_info" on a real X server (fuzz/run starts Xvfb):
// every field is valid text, a UTF-8 title comes back whole or cut at a character, a Latin-1 title
// comes back converted, the class and the process name as they were set.
//
// The input's fields, apart by the byte 0x1F: the type of _NET_WM_NAME ("utf8", "string" or none),
// its bytes, the type of WM_NAME ("string", "utf8", "compound" or none), its bytes, WM_CLASS ("-"
// for none), the _NET_WM_PID claim ("self", "thread" or none), "long-net" and/or "long-legacy" to
// repeat a title past the 64 KiB cut, and the name the process gives itself.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "harness.hpp"
#include "monitoring/monitoring.hpp"

namespace {

using fuzz::check;

constexpr std::size_t kMaxTitle = std::size_t{64} * 1024;

struct Desk {
  Display *display = nullptr;
  Window window = 0;
  Atom net_wm_name, utf8_string, compound_text, net_wm_pid;
};

// One mapped 200 × 200 window that the root names as the active one.
const Desk &desk() {
  static const Desk d = [] {
    Desk d;
    d.display = XOpenDisplay(nullptr);
    if (!d.display) {
      std::fprintf(stderr, "fuzz_window needs an X server in DISPLAY\n");
      std::abort();
    }
    Window root = DefaultRootWindow(d.display);
    d.window = XCreateSimpleWindow(d.display, root, 0, 0, 200, 200, 0, 0, 0);
    XMapWindow(d.display, d.window);
    d.net_wm_name = XInternAtom(d.display, "_NET_WM_NAME", False);
    d.utf8_string = XInternAtom(d.display, "UTF8_STRING", False);
    d.compound_text = XInternAtom(d.display, "COMPOUND_TEXT", False);
    d.net_wm_pid = XInternAtom(d.display, "_NET_WM_PID", False);
    long active = static_cast<long>(d.window);
    XChangeProperty(d.display, root, XInternAtom(d.display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&active), 1);
    XSync(d.display, False);
    return d;
  }();
  return d;
}

void set_text(Atom name, Atom type, const std::string &bytes) {
  const Desk &d = desk();
  if (type == None) {
    XDeleteProperty(d.display, d.window, name);
    return;
  }
  XChangeProperty(d.display, d.window, name, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What the page receives for raw bytes: GLib's repair of anything that is not UTF-8.
std::string as_page_text(std::string_view raw) {
  gchar *valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string latin1(std::string_view raw) {
  gsize written = 0;
  gchar *utf8 =
      g_convert(raw.data(), static_cast<gssize>(raw.size()), "UTF-8", "ISO-8859-1", nullptr, &written, nullptr);
  check(utf8 != nullptr);
  std::string text(utf8, written);
  g_free(utf8);
  return text;
}

// A text long enough to be cut, from a short one.
std::string longer(const std::string &s) {
  if (s.empty()) return s;
  std::string out;
  while (out.size() <= kMaxTitle) out += s;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Desk &d = desk();
  const pid_t tid = fuzz::named_thread();
  const auto f = fuzz::fields(std::string_view(reinterpret_cast<const char *>(data), size), '\x1f', 8);
  // By the first letter, so that a mutated name still picks a type.
  auto type = [&d](std::string_view name) -> Atom {
    if (name.starts_with("u")) return d.utf8_string;
    if (name.starts_with("s")) return XA_STRING;
    if (name.starts_with("c")) return d.compound_text;
    return None;
  };
  const Atom net_type = type(f[0]) == d.compound_text ? XA_STRING : type(f[0]);
  std::string net_name(f[1]);
  const Atom legacy_type = type(f[2]);
  std::string legacy_name(f[3]);
  const bool has_class = f[4] != "-";
  const std::string wm_class(f[4]);
  // A claim of this process or of one of its threads: the window's own client either way.
  const std::uint32_t claim = f[5] == "self"     ? static_cast<std::uint32_t>(::getpid())
                              : f[5] == "thread" ? static_cast<std::uint32_t>(tid)
                                                 : 0;
  if (f[6].find("long-net") != std::string_view::npos) net_name = longer(net_name);
  if (f[6].find("long-legacy") != std::string_view::npos) legacy_name = longer(legacy_name);
  const std::string comm(f[7]);

  set_text(d.net_wm_name, net_type, net_name);
  set_text(XA_WM_NAME, legacy_type, legacy_name);
  set_text(XA_WM_CLASS, has_class ? XA_STRING : None, wm_class);
  if (claim == 0) {
    XDeleteProperty(d.display, d.window, d.net_wm_pid);
  } else {
    long value = claim;
    XChangeProperty(d.display, d.window, d.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&value), 1);
  }
  XSync(d.display, False);
  for (pid_t task : {::getpid(), tid}) {
    const std::string path = "/proc/self/task/" + std::to_string(task) + "/comm";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    check(fd >= 0 && ::write(fd, comm.data(), comm.size()) == static_cast<ssize_t>(comm.size()));
    ::close(fd);
  }

  auto info = monitoring::get_active_window_info();
  if (!info) std::fprintf(stderr, "no window: %s\n", info.error().c_str());
  check(info.ok());
  (void)info->dump();  // throws on text that is not UTF-8
  // Never a process the window does not belong to.
  const std::uint32_t pid = (*info)["process_id"];
  check(pid == 0 || pid == static_cast<std::uint32_t>(::getpid()) || pid == static_cast<std::uint32_t>(tid));

  const std::string title = (*info)["title"];
  if (net_type == d.utf8_string && !net_name.empty()) {
    if (net_name.size() <= kMaxTitle) {
      check(title == as_page_text(net_name));
    } else if (fuzz::is_text(net_name)) {
      std::size_t cut = kMaxTitle;
      while (cut > 0 && continuation(net_name[cut])) --cut;
      check(title == as_page_text(net_name.substr(0, cut)));
    }
  } else if (legacy_type == XA_STRING) {
    check(title == as_page_text(latin1(std::string_view(legacy_name).substr(0, kMaxTitle))));
  } else if (legacy_type != None && legacy_name.size() <= kMaxTitle) {
    check(title == as_page_text(legacy_name));
  } else if (legacy_type == None) {
    check(title.empty());
  }

  const std::string app_name = (*info)["app_name"];
  const auto split = wm_class.find('\0');
  std::string cls = has_class && split != std::string::npos ? wm_class.substr(split + 1) : "";
  cls = cls.substr(0, cls.find('\0'));
  if (!cls.empty()) {
    check(app_name == as_page_text(cls));
  } else if (pid != 0 && !comm.empty()) {
    // The kernel keeps up to 15 bytes before a NUL; the name is read up to its line end.
    std::string kept = comm.substr(0, std::min<std::size_t>(comm.find('\0'), 15));
    check(app_name == as_page_text(kept.substr(0, kept.find('\n'))));
  } else if (pid == 0) {
    check(app_name.empty());
  }
  return 0;
}
