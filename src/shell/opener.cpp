#include "shell/opener.hpp"

#include <glib.h>

namespace shell {

pelmo::Result<void> open_url(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  // Without DO_NOT_REAP_CHILD GLib detaches the child through an intermediate process.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                     nullptr, nullptr, nullptr, &err)) {
    std::string msg = err->message;
    g_error_free(err);
    return pelmo::fail(msg);
  }
  return {};
}

}  // namespace shell
