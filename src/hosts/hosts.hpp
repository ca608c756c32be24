// The managed block of the hosts file, as the application reads and writes it.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace hosts {

pelmo::Result<std::vector<std::string>> read_hosts_block();
pelmo::Result<void> write_hosts_block(const std::vector<std::string>& domains);

}  // namespace hosts
