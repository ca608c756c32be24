// Placeholder until the hosts block lands.
#include "hosts/hosts.hpp"

namespace hosts {
pelmo::Result<std::vector<std::string>> read_hosts_block() { return pelmo::fail("hosts block not available yet"); }
pelmo::Result<void> write_hosts_block(const std::vector<std::string>&) { return pelmo::fail("hosts block not available yet"); }
}  // namespace hosts
