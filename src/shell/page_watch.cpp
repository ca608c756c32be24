#include "shell/page_watch.hpp"

#include <deque>

#include "file_log/file_log.hpp"
#include "shell/http.hpp"
#include "shell/notifications.hpp"
#include "shell/page_health.hpp"
#include "shell/window.hpp"

namespace shell::page_watch {
namespace {

// Main thread only.
struct Watch {
  WebKitWebView* view = nullptr;
  GtkStack* stack = nullptr;
  GtkLabel* error_text = nullptr;
  GtkWidget* reload_button = nullptr;
  std::string entry_uri;
  std::deque<std::int64_t> ends;  // monotonic ms of the recent ends of the web process
  bool given_up = false;          // the error page is shown
  guint probe = 0;                // the heartbeat awaiting its answer, 0 when none
  guint last_probe = 0;
  int missed = 0;
};

Watch& watch() {
  static Watch* w = new Watch();
  return *w;
}

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended";
  }
  return "ended";
}

// What belonged to the page that went: its notifications (an answer to one would reach a page
// that does not know it), its streams, its hold on the close button and its window size.
void page_ended() {
  notifications::withdraw_page_notices();
  http::abort_all_streams();
  window::page_gone();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) page_ended();
}

void load_page() {
  auto& w = watch();
  w.given_up = false;
  w.probe = 0;
  w.missed = 0;
  gtk_stack_set_visible_child_name(w.stack, "page");
  webkit_web_view_load_uri(w.view, w.entry_uri.c_str());
}

void give_up(const char* reason) {
  auto& w = watch();
  w.given_up = true;
  w.probe = 0;
  file_log::error("app_lib", "[shell] the page ended {} times within 10 minutes: not reloading it again",
                  w.ends.size());
  std::string text = "The Pelmo HR window stopped working " + std::to_string(w.ends.size()) +
                     " times in the last 10 minutes (the last time: " + reason +
                     ").\n\nYour session on the service is unchanged. Press Reload to try again.";
  gtk_label_set_text(w.error_text, text.c_str());
  gtk_stack_set_visible_child_name(w.stack, "error");
  // The page may have left the window as the mini timer: the error needs the full window.
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(w.stack)); GTK_IS_WINDOW(top))
    gtk_window_resize(GTK_WINDOW(top), window::kWidth, window::kHeight);
  gtk_widget_grab_focus(w.reload_button);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  auto& w = watch();
  const char* why = reason_text(reason);
  file_log::warn("app_lib", "[shell] web process ended: {}", why);
  page_ended();
  if (w.given_up) return;
  if (!page_health::may_reload_after_end(w.ends, g_get_monotonic_time() / 1000)) return give_up(why);
  // A new web process starts with the next load; the page restores the session as at start.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (!watch().given_up) load_page();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_reload_clicked(GtkButton*, gpointer) {
  auto& w = watch();
  w.ends.clear();
  file_log::info("app_lib", "[shell] reloading the page at the user's request");
  load_page();
}

void on_heartbeat_answer(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // an answer all the same: the process is there to give it
  auto& w = watch();
  if (w.probe == GPOINTER_TO_UINT(data)) {
    w.probe = 0;
    w.missed = 0;
  }
}

gboolean on_answer_due(gpointer data) {
  auto& w = watch();
  if (w.probe != GPOINTER_TO_UINT(data)) return G_SOURCE_REMOVE;
  w.probe = 0;
  if (++w.missed < page_health::kMissesForHang) return G_SOURCE_REMOVE;
  w.missed = 0;
  file_log::error("app_lib", "[shell] the page is hung: no answer to {} heartbeats; ending its web process",
                  page_health::kMissesForHang);
  webkit_web_view_terminate_web_process(w.view);  // reported as an end, which reloads
  return G_SOURCE_REMOVE;
}

gboolean on_heartbeat(gpointer) {
  auto& w = watch();
  if (w.given_up || w.probe) return G_SOURCE_CONTINUE;
  w.probe = ++w.last_probe;
  if (w.probe == 0) w.probe = ++w.last_probe;
  webkit_web_view_evaluate_javascript(w.view, "0", 1, nullptr, nullptr, nullptr, on_heartbeat_answer,
                                      GUINT_TO_POINTER(w.probe));
  g_timeout_add_seconds(page_health::kAnswerSecs, on_answer_due, GUINT_TO_POINTER(w.probe));
  return G_SOURCE_CONTINUE;
}

GtkWidget* error_page() {
  auto& w = watch();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(box, 32);
  gtk_widget_set_margin_end(box, 32);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  w.error_text = GTK_LABEL(label);
  w.reload_button = gtk_button_new_with_label("Reload");
  gtk_widget_set_halign(w.reload_button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_default(w.reload_button, TRUE);
  g_signal_connect(w.reload_button, "clicked", G_CALLBACK(on_reload_clicked), nullptr);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.reload_button, FALSE, FALSE, 0);
  return box;
}

}  // namespace

GtkWidget* start(WebKitWebView* view, std::string entry_uri, bool heartbeat) {
  auto& w = watch();
  w.view = view;
  w.entry_uri = std::move(entry_uri);
  w.stack = GTK_STACK(gtk_stack_new());
  // The error page's text must not hold the window above the mini timer's height.
  gtk_stack_set_homogeneous(w.stack, FALSE);
  gtk_stack_add_named(w.stack, GTK_WIDGET(view), "page");
  gtk_stack_add_named(w.stack, error_page(), "error");
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (heartbeat) g_timeout_add_seconds(page_health::kHeartbeatSecs, on_heartbeat, nullptr);
  return GTK_WIDGET(w.stack);
}

}  // namespace shell::page_watch
