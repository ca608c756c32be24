// Registering the helper with the service manager, and removing it again.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace helper {

inline constexpr std::string_view kServiceLabel = "com.pelmo.hr.helper";
inline constexpr std::string_view kServiceDescription = "Pelmo HR helper (hosts block and process control)";
// The packaged unit (packaging/) is this program's own unit text for this path.
inline constexpr const char* kPackagedProgramPath = "/usr/lib/pelmo-desktop/pelmo-helper";
// Where an earlier version copied a helper it could not run in place; removed at uninstall.
inline constexpr const char* kEarlierCopyPath = "/usr/local/libexec/pelmo-helper";

// The command-line modes; the exit status. Install refuses a helper that anyone but root could
// change (an AppImage's, an unpacked build's): the package installs the helper's service.
int install();
int uninstall();

}  // namespace helper
