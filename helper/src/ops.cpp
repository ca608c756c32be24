#include "ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "fd.hpp"
#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/paths.hpp"
#include "helper_core/text.hpp"
#include "platform/dns_flush.hpp"
#include "platform/file_trust.hpp"

namespace helper {
namespace {

using helper_core::error_response;
using helper_core::ok_response;
using helper_core::Response;

// This system's own programs, the processes whose end takes the session or the machine down,
// and other vendors' endpoint-security agents. Names as the process table shows them (command
// names are cut at 15 characters); a program's file name is compared cut the same way.
constexpr std::array<std::string_view, 52> kProtected = {
    // this system
    "pelmo-helper", "pelmo hr", "pelmohr", "pelmo-desktop",
    // named for the original platform; kept so that those names are never ended anywhere
    "kernel_task", "launchd", "loginwindow", "windowserver", "logd", "securityd", "syslogd", "opendirectoryd", "mds",
    "mdsync", "coreauthd",
    // endpoint-security agents
    "falcon", "sentinelone", "sentineld", "cbosxsensorservice", "santad",
    // init and the kernel's thread parent
    "init", "systemd", "kthreadd",
    // logins and the seat
    "systemd-logind", "login", "gdm", "gdm3", "gdm-session-wor", "lightdm", "sddm",
    // display servers, shells and compositors, session managers
    "xorg", "x", "xwayland", "gnome-shell", "gnome-session-b", "mutter", "kwin_x11", "kwin_wayland", "plasmashell",
    "xfwm4", "xfce4-session", "cinnamon", "sway", "weston",
    // the message bus
    "dbus-daemon", "dbus-broker", "dbus-broker-lau",
    // authorisation and system logging
    "polkitd", "systemd-journal", "systemd-journald", "rsyslogd", "sssd"};

pelmo::Result<void> write_at_start(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return pelmo::fail(std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
    return pelmo::fail(std::strerror(errno));
  }
  return {};
}

pelmo::Result<void> write_in_place(const std::string& path, std::string_view text, std::string_view previous) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
  if (f.fd < 0) return pelmo::fail(std::strerror(errno));
  auto written = write_at_start(f.fd, text);
  if (!written) (void)write_at_start(f.fd, previous);
  return written;
}

// Raw calls: glibc 2.36 declares its pidfd wrappers without C linkage, so C++ cannot link them.
int open_pidfd(std::uint64_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)); }
int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

std::optional<std::string> read_small_file(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(f.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buf, static_cast<std::size_t>(got));
  }
}

// The numbers after "{key}:" on their line of a /proc status text.
std::vector<std::uint64_t> status_numbers(const std::string& status, std::string_view key) {
  std::vector<std::uint64_t> numbers;
  const auto at = status.find(fmt::format("\n{}:", key));
  if (at == std::string::npos) return numbers;
  const char* p = status.data() + at + key.size() + 2;
  const char* end = status.data() + std::min(status.find('\n', at + 1), status.size());
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    std::uint64_t n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc{}) return numbers;
    numbers.push_back(n);
    p = next;
  }
}

}  // namespace

std::optional<Task> read_task(const std::string& dir) {
  const auto comm = read_small_file(dir + "/comm");
  const auto status = read_small_file(dir + "/status");
  if (!comm || !status) return std::nullopt;
  const auto group = status_numbers(*status, "Tgid");
  const auto uids = status_numbers(*status, "Uid");
  if (group.size() != 1 || uids.size() != 4) return std::nullopt;
  // A number past uid_t would be judged as another user (2^32 as root): not a status to trust.
  if (std::ranges::any_of(uids, [](std::uint64_t u) { return u > std::numeric_limits<uid_t>::max(); }))
    return std::nullopt;
  Task task;
  helper_core::Utf8LossyDecoder decoder;
  decoder.feed(*comm, task.name);
  decoder.finish(task.name);
  task.name = std::string(helper_core::trim(task.name));
  task.group = group[0];
  std::ranges::transform(uids, task.uids.begin(), [](std::uint64_t u) { return static_cast<uid_t>(u); });
  return task;
}

namespace {

// What the protocol has always answered for a number that names no process (the words of the
// "kill -9" that once did the work).
Response no_such_process() { return error_response("kill failed (exit Some(1))"); }

Response signal_failure(int error) { return error == ESRCH ? no_such_process() : error_response(std::strerror(error)); }

}  // namespace

std::optional<Program> program_of(const std::string& dir) {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink(dir + "/exe", ec).string();
  if (ec) return std::nullopt;
  // An upgrade replaces the file a program runs from; the kernel then names the old one so.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  // The link leads to the file the process runs, even one removed since.
  struct stat st {};
  if (::stat((dir + "/exe").c_str(), &st) != 0) return std::nullopt;
  return Program{std::move(path), st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool kernel_thread(const std::string& dir) {
  // The flags are the ninth field; the name before them, in parentheses, may hold anything.
  const auto stat = read_small_file(dir + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int i = 3; i <= 9 && (fields >> field); ++i) {
    if (i != 9) continue;
    std::uint64_t flags = 0;
    const auto [end, err] = std::from_chars(field.data(), field.data() + field.size(), flags);
    return err == std::errc{} && end == field.data() + field.size() && (flags & kKernelThreadFlag) != 0;
  }
  return false;
}

bool installed_by_the_system(const Program& program) {
  const std::filesystem::path path(program.path);
  const bool system_place =
      std::ranges::any_of(kSystemPlaces, [&](std::string_view place) { return program.path.starts_with(place); });
  return system_place && path.is_absolute() && program.owner == 0 && (program.mode & (S_IWGRP | S_IWOTH)) == 0 &&
         !platform::not_root_controlled(path.parent_path());
}

bool is_protected_process(std::string_view name, const std::optional<Program>& program, bool kernel) {
  if (kernel) return is_protected(name);
  if (!program || !installed_by_the_system(*program)) return false;
  return is_protected(std::filesystem::path(program->path).filename().string());
}

std::string protected_key(std::string_view name) {
  std::string key = helper_core::to_lower(name).value_or(std::string(name));
  if (auto slash = key.rfind('/'); slash != std::string::npos) key.erase(0, slash + 1);
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

bool is_protected(std::string_view name) {
  const std::string key = protected_key(name);
  return std::find(kProtected.begin(), kProtected.end(), key) != kProtected.end() ||
         std::find(kProtected.begin(), kProtected.end(), key.substr(0, 15)) != kProtected.end();
}

Response kill_pinned(int pidfd, std::uint64_t group, std::uint64_t pid, uid_t caller) {
  // The path exists only while `pid` is a task of `group`. Each thread runs as users of its own,
  // so the asked one and its process are both judged.
  std::vector<Task> judged;
  for (const std::string& dir : {fmt::format("/proc/{}/task/{}", group, pid), fmt::format("/proc/{}", group)}) {
    auto task = read_task(dir);
    if (!task) return no_such_process();
    judged.push_back(std::move(*task));
    if (pid == group) break;
  }
  // A name is the process's own to choose; the program it runs, and where that lies, are not.
  const std::string process = fmt::format("/proc/{}", group);
  const auto program = program_of(process);
  const bool kernel = kernel_thread(process);
  // Its number cannot pass to another process before the pinned one is reaped: still there now,
  // it is the one the reads above saw.
  if (send_signal(pidfd, 0) != 0) return signal_failure(errno);
  if (is_protected_process(judged.back().name, program, kernel)) {
    return error_response(fmt::format("refusing to terminate protected process '{}'", judged.front().name));
  }
  // Every id counts: a set-user-id program the caller started runs with another user's rights.
  for (const Task& task : judged) {
    if (caller != 0 && std::ranges::any_of(task.uids, [&](uid_t u) { return u != caller; })) {
      return error_response("refusing to terminate a process of another user");
    }
  }
  if (send_signal(pidfd, SIGKILL) != 0) return signal_failure(errno);
  return ok_response();
}

Response kill_process(std::uint64_t pid, uid_t caller) {
  if (!helper_core::pid_in_range(pid)) return error_response("invalid pid");
  // A pidfd pins a whole process, not a thread: the group read here is checked again once pinned.
  auto asked = read_task(fmt::format("/proc/{}", pid));
  if (!asked) return no_such_process();
  Fd pidfd{open_pidfd(asked->group)};
  // EINVAL: the number passed meanwhile to a thread of another process.
  if (pidfd.fd < 0) return signal_failure(errno == EINVAL ? ESRCH : errno);
  return kill_pinned(pidfd.fd, asked->group, pid, caller);
}

pelmo::Result<void> replace_file(const std::string& path, std::string_view text, std::string_view previous) {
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
  if (Fd dir{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) {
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

Response run_request(const helper_core::Request& request, uid_t caller) {
  if (auto* kill = std::get_if<helper_core::Kill>(&request)) return kill_process(kill->pid, caller);
  if (auto* hosts = std::get_if<helper_core::WriteHosts>(&request)) {
    return write_hosts(hosts->domains);
  }
  return ok_response();
}

}  // namespace helper
