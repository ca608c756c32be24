// The modes the application runs through the administrator prompt when the daemon is not there.
// Their input comes from the user's side; what they touch is the system's and compiled in.
#pragma once

namespace helper {

// "write-hosts": the domains to block on standard input, one a line (at most 256 KiB), each
// cleaned as the daemon cleans a WriteHosts request; rewrites the managed block of the system
// hosts file and flushes the resolver. The exit status.
int write_hosts_from_input();

}  // namespace helper
