#include "shell/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

#include "file_log/file_log.hpp"

namespace shell::appearance {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr int kCallTimeoutMs = 3000;

GDBusConnection* g_bus = nullptr;  // main thread only, kept for the life of the process

// color-scheme: 1 prefers dark, 2 prefers light, 0 (and anything newer) states no preference,
// which puts GTK's own setting (its settings file, the X settings) back in force.
void apply_color_scheme(std::uint32_t scheme) {
  GtkSettings* gtk = gtk_settings_get_default();
  if (scheme == 1 || scheme == 2)
    g_object_set(gtk, kPreferDark, scheme == 1 ? TRUE : FALSE, nullptr);
  else
    gtk_settings_reset_property(gtk, kPreferDark);
  gboolean dark = FALSE;
  g_object_get(gtk, kPreferDark, &dark, nullptr);
  file_log::info("app_lib", "[appearance] {} style (the portal's color-scheme is {})", dark ? "dark" : "light", scheme);
}

// The older Read method wraps the value in one more variant.
void apply_value(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) apply_color_scheme(g_variant_get_uint32(value));
  g_variant_unref(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == kAppearance && std::string_view(key) == kColorScheme)
    apply_value(value);
  else
    g_variant_unref(value);
}

void read_color_scheme(const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  bool was_read_one = data != nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    apply_value(value);
  } else if (was_read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    read_color_scheme("Read");  // a portal older than version 2
  }
  // No portal, or one without the setting: GTK's own stands, nothing to say.
  if (error) g_error_free(error);
}

void read_color_scheme(const char* method) {
  bool read_one = std::string_view(method) == "ReadOne";
  g_dbus_connection_call(g_bus, kPortal, kPortalPath, kSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_read,
                         read_one ? GINT_TO_POINTER(1) : nullptr);
}

}  // namespace

void follow() {
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!g_bus) return;
  g_dbus_connection_signal_subscribe(g_bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  read_color_scheme("ReadOne");
}

}  // namespace shell::appearance
