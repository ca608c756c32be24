// Placeholder until the agent identity lands.
#include "agent_id/agent_id.hpp"

namespace agent_id {
void init(const std::optional<std::filesystem::path>&) {}
std::string get_agent_id() { return "00000000-0000-4000-8000-000000000000"; }
std::uint64_t random_u64(std::uint64_t salt) { return salt; }
}  // namespace agent_id
