#include "common/paths.hpp"

#include <cstdlib>
#include <string>

namespace pelmo {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_base(const char* var, const char* home_relative) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / home_relative;
}

std::optional<std::filesystem::path> app_dir(const char* var, const char* home_relative) {
  auto base = xdg_base(var, home_relative);
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> log_dir() { return app_dir("XDG_STATE_HOME", ".local/state"); }
std::optional<std::filesystem::path> data_dir() { return app_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> webview_data_dir() {
  auto dir = data_dir();
  return dir ? std::optional(*dir / "webview") : std::nullopt;
}
std::optional<std::filesystem::path> webview_cache_dir() {
  auto dir = data_dir();
  return dir ? std::optional(*dir / "webview-cache") : std::nullopt;
}
std::optional<std::filesystem::path> config_dir() { return app_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> runtime_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/') return std::filesystem::path(v);
  return std::nullopt;
}

}  // namespace pelmo
