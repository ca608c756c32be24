// Sleep, wake, lock and unlock, delivered to the page as "system://…" events.
#pragma once

#include "common/app_handle.hpp"
#include "common/result.hpp"

namespace system_events {

// Starts the listener thread; an error means the thread could not be created.
pelmo::Result<void> start_listener(pelmo::AppHandle app);

}  // namespace system_events
