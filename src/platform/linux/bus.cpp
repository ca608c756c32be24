#include "platform/linux/bus.hpp"

#include <mutex>

namespace platform {

GDBusConnection* open_bus(GBusType type) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

GDBusConnection* kept_session_bus() {
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;
  std::lock_guard lock(mutex);
  if (kept && g_dbus_connection_is_closed(kept)) g_clear_object(&kept);
  if (!kept) kept = open_bus(G_BUS_TYPE_SESSION);
  return kept ? G_DBUS_CONNECTION(g_object_ref(kept)) : nullptr;
}

bool property_answers(GDBusConnection* connection, const char* service, const char* path, const char* interface,
                      const char* property, GDBusCallFlags flags, int timeout_ms) {
  GVariant* reply = g_dbus_connection_call_sync(connection, service, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, property), nullptr, flags, timeout_ms,
                                                nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace platform
