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
  locked,          // our session's LockedHint true; without a session of ours, a screensaver active
  unlocked,        // our session's LockedHint false; without a session of ours, a screensaver inactive
};

struct PowerWatchHooks {
  // Called on the watcher's thread for each signal. The "delay" sleep inhibitor is released right
  // after it returns for sleep_starting (that lets the sleep go on) and taken again after it
  // returns for sleep_ended. Lock signals come from one authority: the LockedHint of our own
  // logind session when one is found (XDG_SESSION_ID, the session of our pid, or the user's
  // display session), else the screensavers, asked again whenever one gets a new owner. The same
  // state may be reported more than once.
  std::function<void(PowerSignal)> on_signal;
  // Once, before on_started: whether the session is locked at start. Not a change: no event.
  std::function<void(bool locked)> on_lock_known;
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
