#include "ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/paths.hpp"
#include "helper_core/text.hpp"
#include "platform/dns_flush.hpp"
#include "platform/process.hpp"

namespace helper {
namespace {

using helper_core::error_response;
using helper_core::ok_response;
using helper_core::Response;

// This system's own programs, the processes whose end takes the session or the machine down,
// and other vendors' endpoint-security agents. Names as the process table shows them (command
// names are cut at 15 characters).
constexpr std::array<std::string_view, 52> kProtected = {
    // this system
    "pelmo-helper", "pelmo hr", "pelmohr", "pelmo-desktop",
    // named for the original platform; kept so that those names are never ended anywhere
    "kernel_task", "launchd", "loginwindow", "windowserver", "logd", "securityd", "syslogd",
    "opendirectoryd", "mds", "mdsync", "coreauthd",
    // endpoint-security agents
    "falcon", "sentinelone", "sentineld", "cbosxsensorservice", "santad",
    // init and the kernel's thread parent
    "init", "systemd", "kthreadd",
    // logins and the seat
    "systemd-logind", "login", "gdm", "gdm3", "gdm-session-wor", "lightdm", "sddm",
    // display servers, shells and compositors, session managers
    "xorg", "x", "xwayland", "gnome-shell", "gnome-session-b", "mutter", "kwin_x11",
    "kwin_wayland", "plasmashell", "xfwm4", "xfce4-session", "cinnamon", "sway", "weston",
    // the message bus
    "dbus-daemon", "dbus-broker", "dbus-broker-lau",
    // authorisation and system logging
    "polkitd", "systemd-journal", "systemd-journald", "rsyslogd", "sssd"};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

pelmo::Result<void> write_at_start(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return pelmo::fail(std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
    return pelmo::fail(std::strerror(errno));
  }
  return {};
}

pelmo::Result<void> write_in_place(const std::string& path, std::string_view text,
                                   std::string_view previous) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
  if (f.fd < 0) return pelmo::fail(std::strerror(errno));
  auto written = write_at_start(f.fd, text);
  if (!written) (void)write_at_start(f.fd, previous);
  return written;
}

}  // namespace

std::string protected_key(std::string_view name) {
  std::string key = helper_core::to_lower(name).value_or(std::string(name));
  if (auto slash = key.rfind('/'); slash != std::string::npos) key.erase(0, slash + 1);
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

bool is_protected(std::string_view name) {
  const std::string key = protected_key(name);
  return std::find(kProtected.begin(), kProtected.end(), key) != kProtected.end();
}

std::optional<std::string> process_name(std::uint64_t pid) {
  Fd f{::open(fmt::format("/proc/{}/comm", pid).c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  char buf[256];
  const ssize_t got = ::read(f.fd, buf, sizeof buf);
  if (got <= 0) return std::nullopt;
  std::string name;
  helper_core::Utf8LossyDecoder decoder;
  decoder.feed(std::string_view(buf, static_cast<std::size_t>(got)), name);
  decoder.finish(name);
  const std::string_view trimmed = helper_core::trim(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint64_t> thread_group(std::uint64_t pid) {
  std::string status;
  {
    Fd f{::open(fmt::format("/proc/{}/status", pid).c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    char buf[4096];
    const ssize_t got = ::read(f.fd, buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    status.assign(buf, static_cast<std::size_t>(got));
  }
  const auto at = status.find("\nTgid:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(status.c_str() + at + 6, nullptr, 10);
}

Response kill_process(std::uint64_t pid) {
  if (!helper_core::pid_in_range(pid)) return error_response("invalid pid");
  // A thread's id also reaches its whole process through kill, and a thread may carry a name of
  // its own ("gmain"), so the process it belongs to is judged as well.
  std::vector<std::uint64_t> judged{pid};
  if (auto group = thread_group(pid); group && *group != pid) judged.push_back(*group);
  for (std::uint64_t id : judged) {
    if (auto name = process_name(id); name && is_protected(*name)) {
      return error_response(fmt::format("refusing to terminate protected process '{}'", *name));
    }
  }
  auto killed = platform::kill9(pid);
  return killed ? ok_response() : error_response(killed.error());
}

pelmo::Result<void> replace_file(const std::string& path, std::string_view text,
                                 std::string_view previous) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) target = path;

  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  const mode_t mode = existed ? (st.st_mode & 07777) : 0644;

  std::string tmp = target.parent_path() / ".";
  tmp.append(target.filename().string()).append(".pelmo-XXXXXX");
  Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) return write_in_place(target, text, previous);

  auto written = write_at_start(f.fd, text);
  if (written && ::fchmod(f.fd, mode) != 0) written = pelmo::fail(std::strerror(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // An owner the temporary file cannot take, or a target that cannot be renamed over (a file
  // mounted on its own), leaves writing in place.
  const bool owner_kept = !existed || ::fchown(f.fd, st.st_uid, st.st_gid) == 0;
  if (!owner_kept || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return write_in_place(target, text, previous);
  }
  if (Fd dir{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      dir.fd >= 0) {
    (void)::fsync(dir.fd);
  }
  return {};
}

Response write_hosts(const std::vector<std::string>& domains) {
  const std::string path = helper_core::hosts_path();
  auto current = helper_core::read_hosts_file(path);
  if (!current) return error_response("hosts read: " + current.error());
  const std::string next = helper_core::compose_hosts(*current, domains);
  if (auto replaced = replace_file(path, next, *current); !replaced) {
    return error_response("hosts write: " + replaced.error());
  }
  platform::flush_dns_cache();
  return ok_response();
}

Response run_request(const helper_core::Request& request) {
  if (auto* kill = std::get_if<helper_core::Kill>(&request)) return kill_process(kill->pid);
  if (auto* hosts = std::get_if<helper_core::WriteHosts>(&request)) {
    return write_hosts(hosts->domains);
  }
  return ok_response();
}

}  // namespace helper
