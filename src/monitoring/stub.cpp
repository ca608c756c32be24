// Placeholder until capture lands: every command answers that it is not available yet.
#include "monitoring/monitoring.hpp"

namespace monitoring {
pelmo::Result<std::string> capture_screenshot() { return pelmo::fail("capture not available yet"); }
pelmo::Result<std::string> screen_fingerprint() { return pelmo::fail("capture not available yet"); }
bool has_screen_recording_permission(bool) { return false; }
pelmo::Result<nlohmann::json> get_active_window_info() { return pelmo::fail("no active window"); }
}  // namespace monitoring
