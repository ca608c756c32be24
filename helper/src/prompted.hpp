// The modes the application runs through the administrator prompt when the daemon is not there.
// Their input comes from the user's side; what they touch is the system's and compiled in.
#pragma once

#include <string>

namespace helper {

// "write-hosts": the domains to block on standard input, one a line (at most 256 KiB), each
// cleaned as the daemon cleans a WriteHosts request; rewrites the managed block of the system
// hosts file and flushes the resolver. The exit status.
int write_hosts_from_input();

// "install-update <package> <signature>": installs a downloaded package. The user could swap their
// copy at any time, so it is read once, into a folder only root may write, and that copy is
// checked against the update key of the build or of /etc/pelmo-desktop/settings.json: a .deb for
// this architecture and release, newer than this helper. The package tool gets that copy alone.
int install_update(const std::string& package, const std::string& signature);

inline constexpr const char* kUpdateDir = "/var/cache/pelmo-desktop";
inline constexpr const char* kPackageTool = "/usr/bin/apt-get";

}  // namespace helper
