// Where the helper listens and which hosts file it manages; the environment may replace both
// (tests only).
#pragma once

#include <string>

namespace helper_core {

// PELMO_HELPER_SOCKET, else "/var/run/pelmo-helper.sock".
std::string socket_path();
// PELMO_HOSTS_FILE, else "/etc/hosts".
std::string hosts_path();

}  // namespace helper_core
