// The anchor of the at-rest CPU and memory figures: a bare WebKitGTK window of the app's size
// showing a static page, with WebKit's defaults and nothing else running. With --seconds the page
// shows a clock whose text turns each second and nothing else: the floor of any screen that shows
// running seconds (the clocked-in figure's anchor). With --report-drawn it prints, on standard
// output, the time of the first frame after its page's content was drawn, the way the app logs it
// (start-up's anchor).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Pelmo HR</title>
<style>body { font: 14px sans-serif; margin: 24px; } .card { border-radius: 8px; padding: 16px; background: #f3f5f9; }</style>
</head><body>
<h1>Pelmo HR</h1>
<div class="card"><p>A static page: no script, no timer, no animation.</p>
<label>Workspace <input value="demo"></label></div>
</body></html>)";

constexpr const char* kSecondsPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Pelmo HR</title>
<style>body { font: 14px sans-serif; margin: 24px; } .clock { font-size: 28px; font-variant-numeric: tabular-nums; }</style>
</head><body>
<h1>Pelmo HR</h1>
<div class="clock" id="clock">00:00:00</div>
<script>
const start = Date.now(), text = document.getElementById("clock").firstChild;
const two = (n) => String(n).padStart(2, "0");
(function tick() {
  const s = Math.floor((Date.now() - start) / 1000);
  text.data = `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
  setTimeout(tick, 1000 - ((Date.now() - start) % 1000));
})();
</script>
</body></html>)";

// Two animation frames after the content is in the page: the second runs once the frame that drew
// it has gone out. Added as a user script, so the pages themselves stay as they are.
constexpr const char* kReportDrawn = R"(
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.drawn.postMessage(String(Date.now()))));
)";

void on_drawn(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* at = jsc_value_to_string(value);
  std::printf("first frame drawn at %s\n", at);
  std::fflush(stdout);
  g_free(at);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pelmo HR");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (has_flag(argc, argv, "--report-drawn")) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    WebKitUserScript* script = webkit_user_script_new(kReportDrawn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::drawn", G_CALLBACK(on_drawn), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "drawn");
  }
  const bool seconds = has_flag(argc, argv, "--seconds");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), seconds ? kSecondsPage : kPage, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
