// The application's side of the privileged helper: status, install, process termination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "helper_core/protocol.hpp"

namespace helper_client {

bool privileged_helper_status();
pelmo::Result<void> install_privileged_helper();
pelmo::Result<void> terminate_process(std::uint32_t pid);

// One exchange with the helper; none when it could not be reached or answered nonsense.
std::optional<helper_core::Response> try_send(const helper_core::Request& request);

// Sends WriteHosts: success, the helper's reason (or "helper request failed"), or none when the
// helper is unavailable.
std::optional<pelmo::Result<void>> try_write_hosts(const std::vector<std::string>& domains);

// The helper file beside the application executable, the only one ever run as root, once it is
// root's alone: "no parent dir for current exe", "helper binary not found at {path}", or what to
// do instead.
pelmo::Result<std::filesystem::path> helper_beside(const std::filesystem::path& app_executable);
pelmo::Result<std::filesystem::path> helper_beside_this_program();

// The install steps for a given application executable (the command uses the running one).
pelmo::Result<void> install_helper_beside(const std::filesystem::path& app_executable);

}  // namespace helper_client
