// Sleep, wake and lock notifications from logind and the session's screensaver, on a thread of
// their own.
#pragma once

#include <functional>
#include <memory>

#include "common/result.hpp"

namespace platform {

enum class PowerSignal {
  sleep_starting,  // logind PrepareForSleep(true)
  sleep_ended,     // logind PrepareForSleep(false)
  locked,          // session LockedHint true, or a screensaver became active
  unlocked,        // session LockedHint false, or a screensaver became inactive
};

struct PowerWatchHooks {
  // Called on the watcher's thread for each signal. The "delay" sleep inhibitor is released right
  // after it returns for sleep_starting (that lets the sleep go on) and taken again after it
  // returns for sleep_ended. A lock reported by two sources arrives twice.
  std::function<void(PowerSignal)> on_signal;
  // Log lines the watcher reports; the texts are the caller's to choose.
  std::function<void(bool ok)> on_power_registration;  // inhibitor taken at start, or refused
  std::function<void()> on_started;                    // subscriptions in place
  std::function<void()> on_no_bus;                     // no system bus: the thread ends
};

struct PowerWatcher;
struct StopPowerWatcher {
  void operator()(PowerWatcher* watcher) const;
};
// Destroying the handle stops the thread and joins it.
using PowerWatch = std::unique_ptr<PowerWatcher, StopPowerWatcher>;

// Starts the watcher thread with its own GLib main context; an error when the thread cannot be
// created.
pelmo::Result<PowerWatch> watch_power(PowerWatchHooks hooks);

}  // namespace platform
