// The helper's listener: one connection at a time, each checked, read, answered and closed.
#pragma once

#include <string>

#include "helper_log.hpp"

namespace helper {

// Serves until the process ends; returns 0 when the socket cannot be bound (the service manager
// starts the helper again).
int serve(const std::string& socket_path);

// One exchange on an accepted connection; what it logs about its peer counts against `peers`.
void serve_connection(int fd, PeerLog& peers);

}  // namespace helper
