#include "platform/linux/x11_display.hpp"

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace platform::x11 {
namespace {

std::mutex connection_mutex;
// Read by the error handlers, which Xlib may call from other threads for other displays.
std::atomic<Display*> connection{nullptr};
std::atomic<bool> connection_lost{false};
std::atomic<int> first_error{0};
std::string connection_name;  // DISPLAY at the time the connection was opened
std::uint64_t connection_generation = 0;

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == connection.load()) {
    int none = 0;
    first_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

// Xlib calls the process-wide handler, then the display's exit handler; neither may exit for
// our connection.
int on_io_error(Display* display) {
  if (display == connection.load()) return 0;
  return previous_io_handler ? previous_io_handler(display) : 0;
}

void on_io_exit(Display*, void*) { connection_lost = true; }

// Other toolkits in the process (GDK) install their own handlers, which exit; ours go back on top
// whenever we are about to talk to the server, and pass other displays' errors on.
void install_handlers() {
  XErrorHandler error_handler = XSetErrorHandler(on_x_error);
  if (error_handler != on_x_error) previous_error_handler = error_handler;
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
  install_handlers();
  std::string name = display_env();
  if (connection.load() && !connection_lost) notice_hangup();
  if (connection.load() && (connection_lost || name != connection_name)) close_connection();
  if (!connection.load() && !name.empty()) {
    Display* display = XOpenDisplay(name.c_str());
    if (display) {
      XSetIOErrorExitHandler(display, on_io_exit, nullptr);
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
