#include "platform/linux/x11_display.hpp"

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <X11/Xlibint.h>

namespace platform::x11 {
namespace {

std::mutex connection_mutex;
// Read by the error handlers, which Xlib may call from other threads for other displays.
std::atomic<Display*> connection{nullptr};
std::atomic<bool> connection_lost{false};
std::atomic<int> first_error{0};
std::string connection_name;  // DISPLAY at the time the connection was opened
std::uint64_t connection_generation = 0;

XIOErrorHandler previous_io_handler = nullptr;

// Our connection's errors are caught by a hook of the connection itself, before Xlib would call
// the process-wide handler, which another toolkit (GDK) may swap at any moment from its thread.
int on_connection_error(Display*, xError* error, XExtCodes*, int* result) {
  int none = 0;
  first_error.compare_exchange_strong(none, error->errorCode);
  *result = 0;
  return True;  // handled: the process-wide handler is not called
}

// Xlib calls the process-wide handler, then the display's exit handler; neither may exit for
// our connection.
int on_io_error(Display* display) {
  if (display == connection.load()) return 0;
  return previous_io_handler ? previous_io_handler(display) : 0;
}

void on_io_exit(Display*, void*) { connection_lost = true; }

// I/O errors have no per-connection hook before the process-wide handler, and other toolkits
// (GDK) install one that exits: ours goes back on top whenever we are about to talk to the
// server, and passes other displays' errors on.
void install_io_handler() {
  XIOErrorHandler io_handler = XSetIOErrorHandler(on_io_error);
  if (io_handler != on_io_error) previous_io_handler = io_handler;
}

std::string display_env() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

// A server that went away shows as end of file on the socket: notice it before the next request
// rather than fail that request. Also drops events nobody asked for, so none pile up.
void notice_hangup() {
  Display* display = connection.load();
  pollfd socket{ConnectionNumber(display), POLLIN, 0};
  if (poll(&socket, 1, 0) <= 0) return;
  while (!connection_lost && XPending(display) > 0) {
    XEvent ignored;
    XNextEvent(display, &ignored);
  }
}

void close_connection() {
  Display* display = connection.exchange(nullptr);
  if (display) XCloseDisplay(display);
  connection_lost = false;
  first_error = 0;
}

}  // namespace

Session::Session() : lock_(connection_mutex) {
  install_io_handler();
  std::string name = display_env();
  if (connection.load() && !connection_lost) notice_hangup();
  if (connection.load() && (connection_lost || name != connection_name)) close_connection();
  if (!connection.load() && !name.empty()) {
    Display* display = XOpenDisplay(name.c_str());
    if (display) {
      XSetIOErrorExitHandler(display, on_io_exit, nullptr);
      if (XExtCodes* codes = XAddExtension(display)) XESetError(display, codes->extension, on_connection_error);
      connection = display;
      connection_name = name;
      ++connection_generation;
    }
  }
  display_ = connection.load();
  generation_ = connection_generation;
  first_error = 0;
}

int Session::sync_error() {
  if (!display_ || connection_lost) return -1;
  XSync(display_, False);
  if (connection_lost) return -1;
  return first_error.exchange(0);
}

int Session::take_error() { return connection_lost ? -1 : first_error.exchange(0); }

bool Session::lost() const { return connection_lost; }

}  // namespace platform::x11
