#include "shell/opener.hpp"

#include <glib.h>

#include <memory>

#include "file_log/file_log.hpp"

namespace shell {
namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::string> refused_scheme(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                       &g_uri_unref);
  if (!parsed) {
    const char* peeked = g_uri_peek_scheme(text.c_str());  // interned, lower case
    return std::string(peeked ? peeked : "");
  }
  const std::string scheme = lower(g_uri_get_scheme(parsed.get()));
  const char* host = g_uri_get_host(parsed.get());
  if ((scheme == "http" || scheme == "https") && host && *host) return std::nullopt;
  if (scheme == "mailto" && *g_uri_get_path(parsed.get())) return std::nullopt;
  return scheme;
}

pelmo::Result<void> open_url(const std::string& url) {
  if (auto scheme = refused_scheme(url)) {
    // The scheme alone: the rest of an address may carry a name, a path or a token.
    const std::string what = scheme->empty() ? "an address without a scheme" : "a " + *scheme + ": address";
    file_log::warn("app_lib", "[opener] refused to open {}", what);
    return pelmo::fail("refused to open " + what + " (only web and mail addresses are opened)");
  }
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  // This app's JavaScript settings are not for the browser it may start.
  std::unique_ptr<gchar*, decltype(&g_strfreev)> env(g_get_environ(), &g_strfreev);
  for (const auto& setting : kJavaScriptSettings) env.reset(g_environ_unsetenv(env.release(), setting.variable));
  GError* err = nullptr;
  // Without DO_NOT_REAP_CHILD GLib detaches the child through an intermediate process.
  if (!g_spawn_async(nullptr, argv, env.get(),
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
                     nullptr, &err)) {
    std::string msg = err->message;
    g_error_free(err);
    return pelmo::fail(msg);
  }
  return {};
}

}  // namespace shell
