#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <filesystem>
#include <string>

#include "common/paths.hpp"
#include "file_log/file_log.hpp"
#include "shell/assets.hpp"

namespace shell::tray {
namespace {

constexpr const char* kTooltip = "Pelmo HR — Not Clocked In";

// The indicator wants a file: the embedded icon is written to the runtime directory.
std::string icon_file() {
  auto icon = icon_asset("32x32.png");
  if (!icon) return "";
  std::filesystem::path dir = g_get_user_runtime_dir();
  auto path = dir / (std::string(pelmo::kAppIdentifier) + "-tray.png");
  if (!g_file_set_contents(path.c_str(), icon->data.data(), static_cast<gssize>(icon->data.size()),
                           nullptr))
    return "";
  return path.string();
}

bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  bool present = false;
  if (r) {
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    present = has;
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return present;
}

void make_indicator() {
  std::string icon = icon_file();
  AppIndicator* ind = app_indicator_new(pelmo::kAppIdentifier, icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(ind, kTooltip);
  // The indicator is only shown with a menu; this one stays empty.
  app_indicator_set_menu(ind, GTK_MENU(gtk_menu_new()));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  // Kept for the life of the process.
}

#ifdef GDK_WINDOWING_WAYLAND
guint g_host_watch = 0;

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  g_bus_unwatch_name(g_host_watch);
  g_host_watch = 0;
  make_indicator();
}
#endif

}  // namespace

void create() {
  bool host = tray_host_present();
  if (!host) file_log::warn("app_lib", "[tray] no tray host on this desktop; running without a tray icon");
#ifdef GDK_WINDOWING_WAYLAND
  // Without a host the indicator falls back to an XEmbed tray icon, which Wayland does not have
  // (GTK only prints criticals there): it waits for a StatusNotifier host instead.
  if (!host && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    g_host_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                    on_host_appeared, nullptr, nullptr, nullptr);
    return;
  }
#endif
  make_indicator();
}

}  // namespace shell::tray
