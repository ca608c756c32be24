// The desktop's colour scheme, followed while the program runs. WebKitGTK draws the page dark
// (prefers-color-scheme) when GTK's gtk-application-prefer-dark-theme is on, and scales it with
// GTK's font resolution (gtk-xft-dpi, which carries GNOME's text-scaling-factor), both live. What
// GTK 3 does not read itself is the desktop portal's colour scheme: that is brought in here.
#pragma once

namespace shell::appearance {

// Reads the portal's org.freedesktop.appearance color-scheme and sets GTK's dark preference from
// it, at start and at every change; without a portal, or with no preference stated, GTK's own
// setting stands. Main thread.
void follow();

}  // namespace shell::appearance
