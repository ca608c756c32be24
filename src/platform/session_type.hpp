// What kind of graphical session this process runs in.
#pragma once

namespace platform {

// True in a Wayland session (also when X11 clients are served by XWayland there): X11 then
// sees only the input and pixels of X11 clients.
bool wayland_session();

}  // namespace platform
