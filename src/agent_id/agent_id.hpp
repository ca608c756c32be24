// The per-installation agent identifier, bound to this computer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace agent_id {

// Loads or creates the identifier in the data directory (none: in memory for this run).
void init(const std::optional<std::filesystem::path>& data_dir);

// The "get_agent_id" command: the identifier, created in memory first when init has not run.
std::string get_agent_id();

// A 64-bit value from a keyed hash under per-thread keys from the system's random source.
std::uint64_t random_u64(std::uint64_t salt);

}  // namespace agent_id
