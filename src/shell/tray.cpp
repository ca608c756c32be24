#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/paths.hpp"
#include "file_log/file_log.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace shell::tray {
namespace {

// The text of the first line; the line itself lives on the main thread once the menu exists.
std::mutex g_tooltip_lock;
std::string g_tooltip = kInitialTooltip;
GtkWidget* g_tooltip_item = nullptr;
AppIndicator* g_indicator = nullptr;

// The indicator wants a file: the embedded icon is written to the runtime directory.
std::string icon_file() {
  auto icon = icon_asset("32x32.png");
  if (!icon) return "";
  std::filesystem::path dir = g_get_user_runtime_dir();
  auto path = dir / (std::string(pelmo::kAppIdentifier) + "-tray.png");
  if (!g_file_set_contents(path.c_str(), icon->data.data(), static_cast<gssize>(icon->data.size()), nullptr)) return "";
  return path.string();
}

bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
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

std::string current_tooltip() {
  std::lock_guard lock(g_tooltip_lock);
  return g_tooltip;
}

void open_window() {
  if (!shell::window::exists()) return;
  shell::window::unminimize();
  shell::window::show();
  shell::window::focus();
}

void on_open(GtkMenuItem*, gpointer) { open_window(); }

void on_open_record(GtkMenuItem*, gpointer) {
  open_window();
  bridge::emit("shell://open-record", nlohmann::json::object());
}

// As the window's close button: while the page intercepts the close (clocked in) it asks first.
void on_quit(GtkMenuItem*, gpointer) {
  GtkWindow* main = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(w))) {
      main = w;
      break;
    }
  }
  g_list_free(toplevels);
  if (main)
    gtk_window_close(main);
  else
    gtk_main_quit();
}

GtkWidget* add_item(GtkWidget* menu, const char* label, GCallback on_activate) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (on_activate) g_signal_connect(item, "activate", on_activate, nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void make_indicator() {
  std::string icon = icon_file();
  AppIndicator* ind = app_indicator_new(pelmo::kAppIdentifier, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  std::string tooltip = current_tooltip();
  app_indicator_set_title(ind, tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  g_tooltip_item = add_item(menu, tooltip.c_str(), nullptr);
  gtk_widget_set_sensitive(g_tooltip_item, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add_item(menu, "Open Pelmo HR", G_CALLBACK(on_open));
  add_item(menu, "What is recorded today", G_CALLBACK(on_open_record));
  add_item(menu, "Quit", G_CALLBACK(on_quit));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  // Kept for the life of the process.
  g_indicator = ind;
}

guint g_host_watch = 0;

void show_indicator() {
  if (g_indicator) return;
  if (g_host_watch) g_bus_unwatch_name(g_host_watch);
  g_host_watch = 0;
  make_indicator();
}

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) { show_indicator(); }

#ifdef GDK_WINDOWING_X11
// The selection an X11 panel's XEmbed tray holds; without a StatusNotifier host the indicator
// shows its icon there.
std::string xembed_selection(GdkDisplay* display) {
  return "_NET_SYSTEM_TRAY_S" +
         std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
}

bool xembed_tray_present(GdkDisplay* display) {
  Atom selection = gdk_x11_get_xatom_by_name_for_display(display, xembed_selection(display).c_str());
  return XGetSelectionOwner(gdk_x11_display_get_xdisplay(display), selection) != None;
}

void on_xembed_owner_change(GtkClipboard*, GdkEvent*, gpointer) {
  if (xembed_tray_present(gdk_display_get_default())) show_indicator();
}
#endif

}  // namespace

void create() {
  if (tray_host_present()) return make_indicator();
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && xembed_tray_present(display)) return make_indicator();
#endif
  // Nowhere to show the icon (on Wayland the XEmbed fallback does not exist; GTK only prints
  // criticals there): the indicator and its menu are made once a host comes.
  file_log::warn("app_lib", "[tray] no tray host on this desktop; running without a tray icon");
  g_host_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  on_host_appeared, nullptr, nullptr, nullptr);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // A clipboard of the selection reports each change of its owner.
    GtkClipboard* tray =
        gtk_clipboard_get_for_display(display, gdk_atom_intern(xembed_selection(display).c_str(), FALSE));
    g_signal_connect(tray, "owner-change", G_CALLBACK(on_xembed_owner_change), nullptr);
  }
#else
  (void)display;
#endif
}

void set_tooltip(const std::string& text) {
  {
    std::lock_guard lock(g_tooltip_lock);
    g_tooltip = text;
  }
  post_main([] {
    if (!g_indicator) return;
    std::string tooltip = current_tooltip();
    app_indicator_set_title(g_indicator, tooltip.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(g_tooltip_item), tooltip.c_str());
  });
}

}  // namespace shell::tray
