// The command bodies, replaced at link time by recorders: the fuzzer sees which body ran and the
// values the argument conversion handed it, and nothing touches the system.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace command_bodies {

struct Ran {
  std::string body;       // the module function that ran
  nlohmann::json values;  // the converted arguments, by argument name
};

// The bodies that ran since the last clear().
const std::optional<Ran> &last();
void clear();

}  // namespace command_bodies
