// The tray icon "icons/32x32.png". AppIndicator shows no tooltip and takes no click, so its menu
// carries them: a first, insensitive line with the tooltip's text, then "Open Pelmo HR", "What is
// recorded today" and "Quit".
#pragma once

#include <string>

namespace shell::tray {

inline constexpr const char* kInitialTooltip = "Pelmo HR — Not Clocked In";

// Main thread. Without a tray host the program runs on and logs a warning.
void create();

// Any thread: the menu's first line, kept in step with the tooltip text the page sends.
void set_tooltip(const std::string& text);

}  // namespace shell::tray
