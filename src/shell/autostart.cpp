#include "shell/autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/paths.hpp"
#include "common/private_files.hpp"

namespace shell::autostart {
namespace {

// The program to start at login: an AppImage names itself, otherwise our own executable.
std::string program_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("pelmo-desktop") : exe.string();
}

}  // namespace

std::optional<std::filesystem::path> entry_path() {
  auto home = pelmo::config_home();
  if (!home) return std::nullopt;
  return *home / "autostart" / (std::string(pelmo::kAppIdentifier) + ".desktop");
}

std::string quote_exec(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktop_entry(const std::string& exe) {
  // Backslashes in a quoted Exec value are escaped once more by the key-file format.
  std::string exec;
  for (char c : quote_exec(exe)) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Pelmo HR\n"
      "Comment=Pelmo HR Desktop — Employee Time Tracker\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
}

pelmo::Result<bool> is_enabled() {
  auto path = entry_path();
  if (!path) return false;
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  bool enabled = false;
  if (g_key_file_load_from_file(kf, path->c_str(), G_KEY_FILE_NONE, &err)) {
    auto flag = [&](const char* key, bool fallback) {
      GError* e = nullptr;
      gboolean v = g_key_file_get_boolean(kf, "Desktop Entry", key, &e);
      if (e) {
        g_error_free(e);
        return fallback;
      }
      return v != FALSE;
    };
    enabled = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  } else {
    g_error_free(err);
  }
  g_key_file_free(kf);
  return enabled;
}

pelmo::Result<void> enable() {
  auto path = entry_path();
  if (!path) return pelmo::fail("no configuration directory");
  if (auto ec = pelmo::make_private_dir(path->parent_path()))
    return pelmo::fail(fmt::format("cannot create {}: {}", path->parent_path().string(), ec.message()));
  std::string text = desktop_entry(program_path());
  GError* err = nullptr;
  // The entry runs its Exec line at every login: another user who could rewrite it would run theirs.
  if (!g_file_set_contents_full(path->c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, pelmo::kPrivateFileMode, &err)) {
    std::string msg = err->message;
    g_error_free(err);
    return pelmo::fail(msg);
  }
  return {};
}

pelmo::Result<void> disable() {
  auto path = entry_path();
  if (!path) return {};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return pelmo::fail(fmt::format("cannot remove {}: {}", path->string(), std::strerror(errno)));
  return {};
}

}  // namespace shell::autostart
