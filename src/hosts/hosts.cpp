#include "hosts/hosts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "helper_client/helper_client.hpp"
#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/paths.hpp"
#include "platform/admin_prompt.hpp"
#include "platform/dns_flush.hpp"

namespace hosts {
namespace {

// The user's temporary directory: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && t[0] == '/' ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

// Copies "$1" over "$2" as root; the paths arrive as positional parameters and are never part
// of the script's text. The status is the copy's: a failed copy must not read as success.
std::string copy_script() {
  return std::string("cp -- \"$1\" \"$2\" || exit 1; ") + std::string(platform::kDnsFlushShell) +
         "; exit 0";
}

pelmo::Result<void> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return pelmo::fail(std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

pelmo::Result<void> write_with_admin_prompt(const std::vector<std::string>& domains) {
  const std::string path = helper_core::hosts_path();
  auto current = helper_core::read_hosts_file(path);
  if (!current) return pelmo::fail("hosts read: " + current.error());
  const std::string next = helper_core::compose_hosts(*current, domains);

  // A name of our own choosing in a shared directory could be a planted link.
  std::string tmp = (temp_dir() / "pelmo_hosts.XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return pelmo::fail(std::string("temp write: ") + std::strerror(errno));
  auto written = write_all(fd, next);
  ::close(fd);
  pelmo::Result<void> result = written ? platform::run_as_admin({"/bin/sh", "-c", copy_script(),
                                                                 "sh", tmp, path})
                                       : pelmo::fail("temp write: " + written.error());
  ::unlink(tmp.c_str());
  return result;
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
