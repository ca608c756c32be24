// The static tray icon: "icons/32x32.png", tooltip "Pelmo HR — Not Clocked In", no menu actions.
#pragma once

namespace shell::tray {

// Main thread. Without a tray host the program runs on and logs a warning.
void create();

}  // namespace shell::tray
