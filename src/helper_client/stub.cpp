// Placeholder until the helper client lands.
#include "helper_client/helper_client.hpp"

namespace helper_client {
bool privileged_helper_status() { return false; }
pelmo::Result<void> install_privileged_helper() { return pelmo::fail("helper not available yet"); }
pelmo::Result<void> terminate_process(std::uint32_t) { return pelmo::fail("helper not available yet"); }
}  // namespace helper_client
