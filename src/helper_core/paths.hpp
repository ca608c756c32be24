// Where the helper listens and which hosts file it manages. Compiled in; a test build lets the
// environment replace both (PELMO_HELPER_SOCKET, PELMO_HOSTS_FILE), a package build never does.
#pragma once

#include <string>

namespace helper_core {

inline constexpr const char* kSocketPath = "/var/run/pelmo-helper.sock";
inline constexpr const char* kHostsPath = "/etc/hosts";

std::string socket_path();
std::string hosts_path();

}  // namespace helper_core
