// What this desktop keeps from the app, in words for the employee: the window in front and the
// screen are the compositor's to tell, and some desktops need a piece of the app's own (GNOME's
// extension, KWin's script) that may be missing, refused or turned off.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct DesktopGaps {
  std::optional<std::string> active_window;  // why the window in front is not known here
  std::optional<std::string> screenshots;    // why no screenshot can be taken here
};

// Asks the desktop now (a few short D-Bus calls at most); each new reason is logged once.
DesktopGaps desktop_gaps();

}  // namespace platform
