// The per-user directories of the application, named from its identifier.
#pragma once

#include <filesystem>
#include <optional>

namespace pelmo {

inline constexpr const char* kAppIdentifier = "com.pelmo.hr.desktop";

// ${XDG_STATE_HOME:-$HOME/.local/state}/com.pelmo.hr.desktop
std::optional<std::filesystem::path> log_dir();
// ${XDG_DATA_HOME:-$HOME/.local/share}/com.pelmo.hr.desktop
std::optional<std::filesystem::path> data_dir();
// WebKit's storage and cache for the window: "webview" and "webview-cache" in data_dir()
std::optional<std::filesystem::path> webview_data_dir();
std::optional<std::filesystem::path> webview_cache_dir();
// ${XDG_CONFIG_HOME:-$HOME/.config}/com.pelmo.hr.desktop
std::optional<std::filesystem::path> config_dir();
// ${XDG_CONFIG_HOME:-$HOME/.config}
std::optional<std::filesystem::path> config_home();
// $XDG_RUNTIME_DIR, else none
std::optional<std::filesystem::path> runtime_dir();

}  // namespace pelmo
