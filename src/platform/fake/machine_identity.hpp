// A scripted machine identity for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/machine_identity.hpp"

namespace platform::fake {

// Answers the given values in turn, then keeps answering the last one (none when empty).
MachineIdentity machine_identity(std::vector<std::optional<std::string>> answers);

}  // namespace platform::fake
