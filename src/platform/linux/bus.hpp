// A D-Bus connection of our own to the system or session bus.
#pragma once

#include <gio/gio.h>

namespace platform {

// Null when the bus cannot be reached. Unlike the shared g_bus_get singletons it does not exit the
// process when the bus goes away; the caller owns the reference.
GDBusConnection* open_bus(GBusType type);

// The session bus connection kept for the process (opened afresh once closed), as a new
// reference; null when the bus cannot be reached.
GDBusConnection* kept_session_bus();

}  // namespace platform
