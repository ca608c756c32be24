// Running one program as the administrator after the user approves (polkit's pkexec).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

// argv[0] must be a program root alone controls (platform/file_trust.hpp): else "pkexec refused:
// {why}" and no prompt. "pkexec: {error}" when the prompt cannot be started, "admin authorization
// was cancelled or failed" when it or the program does not succeed.
pelmo::Result<void> run_as_admin(const std::vector<std::string>& argv,
                                 const std::optional<std::string>& input = std::nullopt);

}  // namespace platform
