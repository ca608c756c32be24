// Registering the helper with the service manager, and removing it again.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace helper {

inline constexpr std::string_view kServiceLabel = "com.pelmo.hr.helper";
inline constexpr std::string_view kServiceDescription =
    "Pelmo HR helper (hosts block and process control)";
// The packaged unit (packaging/) is this program's own unit text for this path.
inline constexpr const char* kPackagedProgramPath = "/usr/lib/pelmo-desktop/pelmo-helper";
// Where the service's program lives when the helper's own file is not safe to run as root (or
// its path cannot be named in a unit).
inline constexpr const char* kRootCopyPath = "/usr/local/libexec/pelmo-helper";

// Whether anyone but root could change the file or any directory above it (a root-owned
// directory with the sticky bit protects what root owns inside it).
bool writable_by_others(const std::filesystem::path& file);

// Copies the file to dest, owned by root with mode 0755, replacing dest in one step.
pelmo::Result<void> root_owned_copy(const std::filesystem::path& from,
                                    const std::filesystem::path& dest);

// The command-line modes; the exit status.
int install();
int uninstall();

}  // namespace helper
