// Whether a file is root's alone: what root may run or read as its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// None when root owns the file and every folder above it and no one else can write any of them
// (a root-owned folder with the sticky bit protects what root owns inside it); else why not, as
// "{path} is owned by uid N" or "{path} is writable by others". Links are resolved first.
std::optional<std::string> not_root_controlled(const std::filesystem::path& file);

}  // namespace platform
