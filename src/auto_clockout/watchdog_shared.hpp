// What the watchdog's cycle (watchdog.cpp) and its service calls (watchdog_calls.cpp) share;
// those two files alone include it.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "auto_clockout/watchdog.hpp"

namespace auto_clockout {

// An answer's flag as the log writes it: "None", "Some(true)" or "Some(false)".
const char* flag_text(const std::optional<bool>& flag);
// Stores a reported ownership and logs a change, naming where it was learnt.
void adopt_ownership(bool owned_elsewhere, const char* where);
// One of the application's events; a failed emission changes nothing.
void emit(const Env& env, const char* event, const nlohmann::json& payload);

}  // namespace auto_clockout
