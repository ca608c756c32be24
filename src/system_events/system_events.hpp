// Sleep, wake, lock and unlock, delivered to the page as "system://…" events.
#pragma once

#include <cstdint>
#include <optional>

#include "common/app_handle.hpp"
#include "common/result.hpp"
#include "platform/power_events.hpp"

namespace system_events {

// Starts the listener thread once for the process; an error means the thread could not be
// created. A second call keeps the first handle and starts nothing.
pelmo::Result<void> start_listener(pelmo::AppHandle app);

// A listener of its own that stops when the handle goes (what start_listener keeps forever).
pelmo::Result<platform::PowerWatch> listen(pelmo::AppHandle app);

// Whether the screen is locked: as read at start, then as the signals since tell.
struct LockState {
  bool locked = false;
};

// Since when the screen has been locked (wall-clock ms), as the listeners last knew; none while
// unlocked. A page that starts during a lock learns of it here.
std::optional<std::uint64_t> locked_since_ms();

// The event a signal gives: every sleep and wake gives one; a lock or unlock only when it
// changes the state, so the same state reported twice gives one event. Null: none.
const char* event_for(LockState& state, platform::PowerSignal signal);

}  // namespace system_events
