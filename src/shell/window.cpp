#include "shell/window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "file_log/file_log.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/close_question.hpp"
#include "shell/main_thread.hpp"

namespace shell::window {
namespace {

// Main thread only.
GtkWindow* g_main = nullptr;
bool g_intercept_close = false;
guint g_activation_check = 0;

// How long the compositor has to grant an activation before we call it declined.
constexpr guint kActivationCheckMs = 1500;

// Under Wayland a client may neither place itself nor stay above others, and it is raised only
// when the compositor grants an activation.
bool on_wayland(GtkWindow* w) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w)));
#else
  (void)w;
  return false;
#endif
}

guint32 last_user_time(GtkWindow* w) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  if (GDK_IS_X11_DISPLAY(d)) return gdk_x11_display_get_user_time(d);
#endif
  (void)w;
  return gtk_get_current_event_time();
}

gboolean check_activated(gpointer) {
  g_activation_check = 0;
  if (g_main && !gtk_window_is_active(g_main))
    file_log::info("app_lib", "[window] the compositor declined to bring the window forward");
  return G_SOURCE_REMOVE;
}

// Asks for activation the way the toolkit offers: with the token the desktop handed over where
// there is one (Wayland compositors grant focus for it), else with the last user event's time.
void present_now(GtkWindow* w, const std::string& token) {
  if (!token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    if (on_wayland(w))
      gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(w)), token.c_str());
    else
#endif
      gtk_window_set_startup_id(w, token.c_str());
  }
  gtk_window_present_with_time(w, last_user_time(w));
  if (g_activation_check) g_source_remove(g_activation_check);
  g_activation_check = g_timeout_add(kActivationCheckMs, check_activated, nullptr);
}

void on_first_map(GtkWidget* w, gpointer) {
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(on_first_map), nullptr);
  if (on_wayland(GTK_WINDOW(w)))
    file_log::info("app_lib", "[window] keep-above and placement are the compositor's on this desktop");
}

void center_now(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
  if (!m) m = gdk_display_get_monitor(d, 0);
  if (!m) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

bool iconified(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  if (g_intercept_close) {
    bridge::emit("shell://close-requested", nlohmann::json::object());
    return TRUE;
  }
  // No page answers (or none says it is clocked in): the shell asks itself when the native side
  // knows of an open session.
  return close_question::take(GTK_WINDOW(w)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_main = nullptr;
  gtk_main_quit();
}

void set_icon(GtkWindow* w) {
  auto icon = icon_asset("128x128.png");
  if (!icon) icon = icon_asset("32x32.png");
  if (!icon) return;
  // Named, the format is not sniffed: sniffing reads the desktop's whole MIME database.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data.data()), icon->data.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(w, pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

template <class F>
void on_main_window(F&& f) {
  run_on_main([&] {
    if (g_main) f(g_main);
  });
}

}  // namespace

GtkWidget* create_main(GtkWidget* content) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_main = GTK_WINDOW(w);
  gtk_window_set_title(g_main, "Pelmo HR");
  gtk_window_set_role(g_main, "main");
  gtk_window_set_default_size(g_main, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  hints.max_width = kMaxWidth;
  hints.max_height = G_MAXSHORT;  // the largest height X11 windows can have: no limit in practice
  gtk_window_set_geometry_hints(g_main, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_keep_above(g_main, TRUE);
  set_icon(g_main);
  gtk_container_add(GTK_CONTAINER(w), content);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(w, "map", G_CALLBACK(on_first_map), nullptr);  // the log is open by then
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);
  return w;
}

bool exists() {
  bool out = false;
  run_on_main([&] { out = g_main != nullptr; });
  return out;
}

void unminimize() {
  on_main_window([](GtkWindow* w) { gtk_window_deiconify(w); });
}
void show() {
  on_main_window([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
}
void focus() {
  on_main_window([](GtkWindow* w) { present_now(w, {}); });
}

void activate(const std::string& token) {
  on_main_window([&](GtkWindow* w) {
    gtk_window_deiconify(w);
    present_now(w, token);
  });
}

void center() {
  on_main_window([](GtkWindow* w) {
    if (!on_wayland(w)) center_now(w);
  });
}

void request_attention(bool critical) {
  on_main_window([critical](GtkWindow* w) {
    // X11 has one urgency hint; the critical level also raises the window. Under Wayland the
    // activation focus() asked for is all there is: one request, judged by the compositor.
    gtk_window_set_urgency_hint(w, TRUE);
    if (critical && !on_wayland(w)) present_now(w, {});
  });
}

std::optional<bool> is_minimized() {
  std::optional<bool> out;
  on_main_window([&](GtkWindow* w) { out = iconified(w); });
  return out;
}

std::optional<bool> is_focused() {
  std::optional<bool> out;
  on_main_window([&](GtkWindow* w) { out = gtk_window_is_active(w) != FALSE; });
  return out;
}

void set_size(int width, int height) {
  on_main_window([=](GtkWindow* w) { gtk_window_resize(w, std::max(1, width), std::max(1, height)); });
}

void set_position(int x, int y) {
  on_main_window([=](GtkWindow* w) {
    if (!on_wayland(w)) gtk_window_move(w, x, y);
  });
}

void set_title(const std::string& title) {
  on_main_window([&](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
}

void set_always_on_top(bool on) {
  on_main_window([=](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

nlohmann::json monitors() {
  nlohmann::json out = nlohmann::json::array();
  run_on_main([&] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int scale = gdk_monitor_get_scale_factor(m);
      nlohmann::json item = {{"x", r.x * scale},
                             {"y", r.y * scale},
                             {"width", r.width * scale},
                             {"height", r.height * scale},
                             {"scaleFactor", scale}};
      if (m == primary)
        out.insert(out.begin(), item);
      else
        out.push_back(item);
    }
  });
  return out;
}

void intercept_close(bool on) {
  run_on_main([=] { g_intercept_close = on; });
}

void page_gone() {
  run_on_main([] {
    g_intercept_close = false;
    if (g_main) gtk_window_resize(g_main, kWidth, kHeight);
  });
}

void destroy() {
  on_main_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}

}  // namespace shell::window
