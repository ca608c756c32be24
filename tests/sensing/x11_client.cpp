// Another X client for the window tests: maps one window on $DISPLAY with the
// _NET_WM_PID it is told to write (a claim about any process, or none), reports
// the window's id and waits to be ended.
//   x11_client <report fd> <width> <height> <claimed pid | self | -> [retain]
// "retain" keeps the window after the client exits (RetainPermanent) and exits
// at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  int report = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, static_cast<unsigned>(std::atoi(argv[2])),
                          static_cast<unsigned>(std::atoi(argv[3])), 0, 0, 0xffffff);
  if (std::string(argv[4]) != "-") {
    long claimed = std::string(argv[4]) == "self" ? getpid() : std::atol(argv[4]);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&claimed), 1);
  }
  const char wm_class[] = "pelmo-client\0PelmoClient";
  XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wm_class), sizeof wm_class);
  XStoreName(display, window, "client window");
  XMapWindow(display, window);
  bool retain = argc > 5 && std::string(argv[5]) == "retain";
  if (retain) XSetCloseDownMode(display, RetainPermanent);
  XSync(display, False);
  dprintf(report, "%lu\n", window);
  close(report);
  if (retain) {
    XCloseDisplay(display);
    return 0;
  }
  pause();  // until the test ends us; the server then drops the window
}
