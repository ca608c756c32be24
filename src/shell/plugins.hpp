// The shell's own facilities for the page, under "plugin:" names.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace shell::plugins {

// Main thread. Answers every call, unknown names with "unknown command".
void dispatch(const std::string& name, const nlohmann::json& args, bridge::Reply reply);

}  // namespace shell::plugins
