#include "platform/desktop_gaps.hpp"

#include <mutex>

#include "file_log/file_log.hpp"
#include "platform/active_window.hpp"
#include "platform/linux/gnome_shell.hpp"
#include "platform/linux/kwin_window.hpp"
#include "platform/screen_capture.hpp"
#include "platform/session_type.hpp"

namespace platform {
namespace {

// Under GNOME both gaps have the one cause, asked once: `gnome_problem` is the extension's.
std::optional<std::string> window_gap(const std::optional<std::string>& gnome_problem) {
  const std::string source = active_window_source();
  if (source == "gnome-shell") return gnome_problem;
  if (source == "kwin") return kwin::script_problem();
  if (source == "xwayland")
    return "this Wayland desktop tells no program which window is in front, so only X11 programs are seen";
  return std::nullopt;
}

std::optional<std::string> screenshot_gap(const std::optional<std::string>& gnome_problem) {
  if (capture_source() != "none") return std::nullopt;
  if (gnome_problem) return gnome_problem;
  return "this desktop offers no way for the app to take screenshots";
}

// A reason is logged when it first shows and again only when it changes.
void log_change(std::optional<std::string>& logged, const std::optional<std::string>& now, const char* what) {
  if (now == logged) return;
  if (now)
    file_log::warn("app_lib", "[platform] {} not available: {}", what, *now);
  else
    file_log::info("app_lib", "[platform] {} available again", what);
  logged = now;
}

}  // namespace

DesktopGaps desktop_gaps() {
  const auto gnome_problem = gnome_desktop() ? gnome::extension_problem() : std::nullopt;
  DesktopGaps gaps{window_gap(gnome_problem), screenshot_gap(gnome_problem)};
  static std::mutex mutex;
  static std::optional<std::string> logged_window, logged_screenshots;
  std::lock_guard lock(mutex);
  log_change(logged_window, gaps.active_window, "the window in front is");
  log_change(logged_screenshots, gaps.screenshots, "screenshots are");
  return gaps;
}

}  // namespace platform
