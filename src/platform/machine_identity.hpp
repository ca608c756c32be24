// The computer's identity: the 32 lower-case hexadecimal digits of /etc/machine-id.
#pragma once

#include <optional>
#include <string>

namespace platform {

// None when the file is unreadable, malformed or all zeros.
std::optional<std::string> machine_identity();

// Parses the content of a machine-id file (exported for tests).
std::optional<std::string> parse_machine_id(const std::string& content);

}  // namespace platform
