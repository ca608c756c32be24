// The per-installation agent identifier, bound to this computer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/machine_identity.hpp"

namespace agent_id {

// Loads or creates the identifier in the data directory (none: in memory for this run) and
// publishes it in AGENT_ID. The machine identity is the computer's (/etc/machine-id).
void init(const std::optional<std::filesystem::path>& data_dir);

// The "get_agent_id" command: the identifier, created in memory first when init has not run.
std::string get_agent_id();

// A 64-bit value from a keyed hash under per-thread keys from the system's random source.
std::uint64_t random_u64(std::uint64_t salt);

// A write-once text: the first writer wins; reading after it is set takes no lock.
class WriteOnce {
 public:
  WriteOnce() = default;
  WriteOnce(const WriteOnce&) = delete;
  WriteOnce& operator=(const WriteOnce&) = delete;
  ~WriteOnce() { delete value_.load(); }

  // The held text, or null while unset.
  const std::string* get() const { return value_.load(std::memory_order_acquire); }
  // Stores the text unless one is held; true when this call stored it.
  bool set(std::string text);

 private:
  std::atomic<const std::string*> value_{nullptr};
};

// The pieces init and get_agent_id are made of, with the cell and the identity as parameters.
struct Loaded {
  std::string id;
  bool persisted = false;
};

// FNV-1a 64 of the lower-cased identity, as 16 hexadecimal digits; none without an identity.
std::optional<std::string> machine_binding(const platform::MachineIdentity& identity);

// A fresh random version-4 layout identifier.
std::string new_agent_id();

// Reads and checks the stored identifier, or creates and stores a new one.
Loaded load_or_create(const std::optional<std::filesystem::path>& data_dir, const platform::MachineIdentity& identity);

void init(WriteOnce& cell, const std::optional<std::filesystem::path>& data_dir,
          const platform::MachineIdentity& identity);
std::string get_agent_id(WriteOnce& cell);

}  // namespace agent_id
