// The shell's own facilities for the page, under "plugin:" names.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/args.hpp"
#include "shell/bridge.hpp"

namespace shell::plugins {

// A facility's own commands by name; each answers once through its reply.
using Handler = std::function<void(const Args&, const bridge::Reply&)>;
using Table = std::map<std::string, Handler, std::less<>>;

// Main thread. Answers every call, unknown names with "unknown command".
void dispatch(const std::string& name, const nlohmann::json& args, const bridge::Reply& reply);

}  // namespace shell::plugins
