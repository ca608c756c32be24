// Who may talk to the helper: root, or the user of the active session on the console seat.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace helper {

using ConsoleUserLookup = std::function<std::optional<uid_t>()>;

// Without an active console session only root is served.
bool peer_allowed(uid_t peer, const ConsoleUserLookup& console_user);

// The connecting process's user as the kernel recorded it at connect time.
std::optional<uid_t> peer_uid(int fd);

}  // namespace helper
