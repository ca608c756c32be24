// The native command surface: the 26 commands the page calls by name, each routed to its module.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelmo {

// Converts the arguments, then runs the command; none when the name is not a command.
std::optional<Result<nlohmann::json>> dispatch_command(const std::string& name,
                                                       const nlohmann::json& args);

// The small commands of the surface itself.
void bring_to_front();
Result<void> open_external_url(const std::string& url);
void update_tray_tooltip(const std::string& text);
Result<void> restart_app();

// Second-launch focusing: no centering, informational attention.
void focus_running_instance();

}  // namespace pelmo
