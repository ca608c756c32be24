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

// Whether `service` answers for the property: how a facility that may be missing is probed.
bool property_answers(GDBusConnection* connection, const char* service, const char* path, const char* interface,
                      const char* property, GDBusCallFlags flags, int timeout_ms);

}  // namespace platform
