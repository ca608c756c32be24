// Placeholder until the system-events listener lands: a thread that does nothing yet.
#include "system_events/system_events.hpp"

namespace system_events {
pelmo::Result<void> start_listener(pelmo::AppHandle) { return {}; }
}  // namespace system_events
