// A D-Bus connection of our own to the system or session bus.
#pragma once

#include <gio/gio.h>

namespace platform {

// Null when the bus cannot be reached. Unlike the shared g_bus_get singletons it does not exit the
// process when the bus goes away; the caller owns the reference.
GDBusConnection* open_bus(GBusType type);

}  // namespace platform
