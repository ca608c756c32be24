#include "shell/window.hpp"

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/main_thread.hpp"

namespace shell::window {
namespace {

// Main thread only.
GtkWindow* g_main = nullptr;
bool g_intercept_close = false;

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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_intercept_close) return FALSE;
  bridge::emit("shell://close-requested", nlohmann::json::object());
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_main = nullptr;
  gtk_main_quit();
}

void set_icon(GtkWindow* w) {
  auto icon = icon_asset("128x128.png");
  if (!icon) icon = icon_asset("32x32.png");
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data.data()),
                              icon->data.size(), nullptr) &&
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
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);
  return w;
}

bool exists() {
  bool out = false;
  run_on_main([&] { out = g_main != nullptr; });
  return out;
}

void unminimize() { on_main_window([](GtkWindow* w) { gtk_window_deiconify(w); }); }
void show() { on_main_window([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); }); }
void focus() { on_main_window([](GtkWindow* w) { gtk_window_present(w); }); }

void center() {
  on_main_window([](GtkWindow* w) {
    center_now(w);
  });
}

void request_attention(bool critical) {
  on_main_window([critical](GtkWindow* w) {
    // X11 has one urgency hint; the critical level also raises the window.
    gtk_window_set_urgency_hint(w, TRUE);
    if (critical) gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  });
}

std::optional<bool> is_minimized() {
  std::optional<bool> out;
  on_main_window([&](GtkWindow* w) {
    out = iconified(w);
  });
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
  on_main_window([=](GtkWindow* w) { gtk_window_move(w, x, y); });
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
      nlohmann::json item = {{"x", r.x * scale},         {"y", r.y * scale},
                             {"width", r.width * scale}, {"height", r.height * scale},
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

void destroy() {
  on_main_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}

}  // namespace shell::window
