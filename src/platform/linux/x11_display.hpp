// The process's one X display connection, shared by the idle, capture and window facilities.
#pragma once

#include <cstdint>
#include <mutex>

#include <X11/Xlib.h>

namespace platform::x11 {

// Holds the connection's lock while alive. `display()` is null when no X server answers; the
// connection is opened on first use and opened afresh after the server went away or DISPLAY
// changed.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Display* display() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

  // Bumped at every new connection, so callers can drop per-connection caches.
  std::uint64_t generation() const { return generation_; }

  // Sends pending requests, waits for their errors, and returns the first X error code since the
  // previous call (0: none) — or -1 when the connection broke meanwhile.
  int sync_error();
  // The first X error code since the previous call, without a round trip.
  int take_error();
  // True once the server has gone away during this session.
  bool lost() const;

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::x11
