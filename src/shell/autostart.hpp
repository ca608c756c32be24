// The login item: an XDG autostart entry for this user. Registering the facility enables nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace shell::autostart {

// ${XDG_CONFIG_HOME:-~/.config}/autostart/com.pelmo.hr.desktop.desktop
std::optional<std::filesystem::path> entry_path();

// The entry's text for the program at `exe`, with no extra launch arguments.
std::string desktop_entry(const std::string& exe);

// Quotes a path for the Exec key of a desktop entry.
std::string quote_exec(const std::string& arg);

pelmo::Result<bool> is_enabled();
pelmo::Result<void> enable();
pelmo::Result<void> disable();

}  // namespace shell::autostart
