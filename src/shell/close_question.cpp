#include "shell/close_question.hpp"

#include <thread>

#include "file_log/file_log.hpp"
#include "shell/main_thread.hpp"

namespace shell::close_question {
namespace {

// Main thread only.
struct State {
  Guard guard;
  GtkWidget* dialog = nullptr;
  GtkWidget* confirm = nullptr;
  bool working = false;
};

State& state() {
  static State* s = new State();
  return *s;
}

void finish(GtkWindow* main) {
  auto& s = state();
  if (s.dialog) gtk_widget_destroy(s.dialog);
  s.dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(main));  // ends the event loop
}

void clock_out_and_close(GtkWindow* main) {
  auto& s = state();
  s.working = true;
  gtk_button_set_label(GTK_BUTTON(s.confirm), "Clocking out…");
  gtk_dialog_set_response_sensitive(GTK_DIALOG(s.dialog), GTK_RESPONSE_CANCEL, FALSE);
  gtk_widget_set_sensitive(s.confirm, FALSE);
  auto clock_out = s.guard.clock_out;
  std::thread([clock_out, main] {
    if (clock_out) (void)clock_out();  // the outcome is logged there; the window closes anyway
    post_main([main] { finish(main); });
  }).detach();
}

void on_response(GtkDialog*, gint response, gpointer main) {
  auto& s = state();
  if (s.working) return;
  if (response == GTK_RESPONSE_ACCEPT) {
    file_log::info("app_lib", "[shell] \"Clock Out & Close\" with no page: clocking out natively");
    return clock_out_and_close(GTK_WINDOW(main));
  }
  gtk_widget_destroy(s.dialog);
  s.dialog = nullptr;
}

gboolean on_dialog_delete(GtkWidget*, GdkEvent*, gpointer) {
  return state().working ? TRUE : FALSE;  // the clock-out under way finishes first
}

}  // namespace

void set_guard(Guard guard) { state().guard = std::move(guard); }

bool take(GtkWindow* main) {
  auto& s = state();
  if (s.dialog) {
    gtk_window_present(GTK_WINDOW(s.dialog));
    return true;
  }
  if (!s.guard.clocked_in || !s.guard.clocked_in()) return false;
  file_log::info("app_lib", "[shell] close requested while clocked in and no page can answer: asking natively");
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* d =
      gtk_message_dialog_new(main, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "Clock out & close?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s",
                                           "Closing Pelmo HR will clock you out and stop any running task timer. "
                                           "You can clock back in when you reopen the app.");
  gtk_window_set_title(GTK_WINDOW(d), "Clock out & close?");
  gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
  s.confirm = gtk_dialog_add_button(GTK_DIALOG(d), "Clock Out & Close", GTK_RESPONSE_ACCEPT);
  // Enter keeps the day going; ending it takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  g_signal_connect(d, "response", G_CALLBACK(on_response), main);
  g_signal_connect(d, "delete-event", G_CALLBACK(on_dialog_delete), nullptr);
  s.dialog = d;
  s.working = false;
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
  return true;
}

}  // namespace shell::close_question
