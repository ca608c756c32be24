// Idle time from the Wayland idle protocols (ext_idle_notifier_v1, else org_kde_kwin_idle): the
// compositor says when no input has come for a second and when input comes again, so every
// application's input counts, not only that of X11 clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::wayland_idle {

// The protocol's resolution: the timeout object fires after this much time without input.
inline constexpr std::int64_t kTimeoutMs = 1000;

// The compositor's latest word: idle since it said so (less the timeout), or active.
struct Reading {
  bool idle = false;
  std::int64_t idle_event_ms = 0;  // monotonic time of the idle event
};
double seconds_at(const Reading& reading, std::int64_t now_ms);

// The protocol the compositor offered ("ext-idle-notify", "kde-idle"), or none. The first call
// connects (its own connection and thread, for the whole process) and waits for the answer.
std::optional<std::string_view> source();
// Seconds since the last input; none when no idle protocol answers.
std::optional<double> idle_seconds();

}  // namespace platform::wayland_idle
