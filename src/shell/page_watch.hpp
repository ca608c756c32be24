// Keeps the interface alive: a web process that crashed, was ended for memory or hangs is
// replaced and the interface loaded again; a page that keeps ending gives way to a native error
// page with "Reload", so that a crash loop does not spin for ever.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::page_watch {

// Wraps the view in what the window shows (the page, or the error page in its place) and starts
// watching it; `entry_uri` is what a reload loads. Main thread, once.
GtkWidget* start(WebKitWebView* view, std::string entry_uri, bool heartbeat);

}  // namespace shell::page_watch
