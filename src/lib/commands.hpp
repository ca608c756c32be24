// The native command surface: the 27 commands the page calls by name, each routed to its module.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelmo {

// What a command answers: an object keeps its fields in the order they were set, which is the
// order the page is told them in.
using Answer = nlohmann::ordered_json;

// Converts the arguments, then runs the command; none when the name is not a command.
std::optional<Result<Answer>> dispatch_command(const std::string& name, const nlohmann::json& args);

// The small commands of the surface itself.
void bring_to_front();
Result<void> open_external_url(const std::string& url);
void update_tray_tooltip(const std::string& text);
Result<void> restart_app();

// Second-launch focusing: no centering, informational attention.
void focus_running_instance();

}  // namespace pelmo
