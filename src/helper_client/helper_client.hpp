// The application's side of the privileged helper: status, install, process termination.
#pragma once

#include <cstdint>

#include "common/result.hpp"

namespace helper_client {

bool privileged_helper_status();
pelmo::Result<void> install_privileged_helper();
pelmo::Result<void> terminate_process(std::uint32_t pid);

}  // namespace helper_client
