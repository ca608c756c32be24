#include "hosts/hosts.hpp"

#include "helper_client/helper_client.hpp"
#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/paths.hpp"
#include "helper_core/text.hpp"
#include "platform/admin_prompt.hpp"

namespace hosts {
namespace {

// The helper's own code rewrites the system hosts file as root from the domains alone, one a line,
// each cleaned as the daemon cleans it: no shell, no temporary file, no path of the user's.
pelmo::Result<void> write_with_admin_prompt(const std::vector<std::string>& domains) {
  auto helper = helper_client::helper_beside_this_program();
  if (!helper) return pelmo::fail(helper.error());
  std::string lines;
  for (const auto& d : domains) {
    // A line break inside a domain would make two lines; such a domain is no domain anyway.
    if (d.find_first_of("\r\n") == std::string::npos) lines += d + "\n";
  }
  return platform::run_as_admin({helper->string(), "write-hosts"}, lines);
}

}  // namespace

pelmo::Result<std::vector<std::string>> read_hosts_block() {
  auto text = helper_core::read_hosts_file(helper_core::hosts_path());
  if (!text) return std::vector<std::string>{};
  // Names go back to the page as JSON text, so bytes that are not UTF-8 are replaced first.
  std::string decoded;
  helper_core::Utf8LossyDecoder decoder;
  decoder.feed(*text, decoded);
  decoder.finish(decoded);
  return helper_core::block_domains(decoded);
}

pelmo::Result<void> write_hosts_block(const std::vector<std::string>& domains) {
  if (auto answered = helper_client::try_write_hosts(domains)) return *answered;
  return write_with_admin_prompt(domains);
}

}  // namespace hosts
