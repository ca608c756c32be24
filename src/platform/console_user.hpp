// The user of the active session on the machine's console seat.
#pragma once

#include <sys/types.h>

#include <optional>

namespace platform {

// None when seat0 has no active session (or there is no login manager).
std::optional<uid_t> console_user();

}  // namespace platform
