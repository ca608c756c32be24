#include "platform/admin_prompt.hpp"

#include "platform/process.hpp"

namespace platform {

pelmo::Result<void> run_as_admin(const std::vector<std::string>& argv) {
  std::vector<std::string> full{"pkexec"};
  full.insert(full.end(), argv.begin(), argv.end());
  auto ran = run(full);
  if (!ran) return pelmo::fail("pkexec: " + ran.error());
  if (!ran->status.success()) return pelmo::fail("admin authorization was cancelled or failed");
  return {};
}

}  // namespace platform
