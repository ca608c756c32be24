// What kind of graphical session this process runs in.
#pragma once

namespace platform {

// True in a Wayland session (also when X11 clients are served by XWayland there): X11 then
// sees only the input and pixels of X11 clients.
bool wayland_session();

// True where the desktop says it is KDE Plasma (XDG_CURRENT_DESKTOP lists "KDE"): only there is
// KWin asked for anything, so that no other session autostarts a bus to ask.
bool kde_desktop();

// True where the desktop says it is GNOME (XDG_CURRENT_DESKTOP lists "GNOME", as Ubuntu's
// "ubuntu:GNOME" does): only there is the shell's extension asked.
bool gnome_desktop();

}  // namespace platform
