#include "platform/admin_prompt.hpp"

#include "platform/file_trust.hpp"
#include "platform/process.hpp"

namespace platform {

pelmo::Result<void> run_as_admin(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  if (argv.empty()) return pelmo::fail("pkexec: no program given");
  // Checked just before the prompt: an administrator who approves it must run root's program,
  // never a file the user could have swapped in.
  if (auto why = not_root_controlled(argv[0])) return pelmo::fail("pkexec refused: " + *why);
  std::vector<std::string> full{"pkexec"};
  full.insert(full.end(), argv.begin(), argv.end());
  auto ran = run(full, {.input = input});
  if (!ran) return pelmo::fail("pkexec: " + ran.error());
  if (!ran->status.success()) return pelmo::fail("admin authorization was cancelled or failed");
  return {};
}

}  // namespace platform
