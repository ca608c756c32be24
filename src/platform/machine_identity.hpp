// The computer's identity: the 32 lower-case hexadecimal digits of /etc/machine-id.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// How a module asks for the identity, so tests can pass a scripted one.
using MachineIdentity = std::function<std::optional<std::string>()>;

// None when the file is unreadable, malformed or all zeros.
std::optional<std::string> machine_identity();

// Parses the content of a machine-id file (exported for tests).
std::optional<std::string> parse_machine_id(const std::string& content);

}  // namespace platform
