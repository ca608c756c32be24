#include "install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "fd.hpp"
#include "helper_log.hpp"
#include "platform/service_manager.hpp"

namespace helper {
namespace {

namespace fs = std::filesystem;

pelmo::Result<void> copy_bytes(int from, int to) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(from, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return pelmo::fail(std::strerror(errno));
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buf + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return pelmo::fail(std::strerror(errno));
      done += put;
    }
  }
}

pelmo::Result<fs::path> service_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return pelmo::fail(ec.message());
  if (!writable_by_others(exe) && platform::service_can_run(exe)) return exe;
  // Copied from the running image, not from the path, which its owner may have changed since.
  if (auto copied = root_owned_copy("/proc/self/exe", kRootCopyPath); !copied) {
    return pelmo::fail("copy helper: " + copied.error());
  }
  if (writable_by_others(kRootCopyPath)) {
    return pelmo::fail(std::string("copy helper: ") + kRootCopyPath + " is writable by others");
  }
  return fs::path(kRootCopyPath);
}

}  // namespace

bool writable_by_others(const fs::path& file) {
  std::error_code ec;
  fs::path p = fs::canonical(file, ec);
  if (ec) return true;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_uid != 0) return true;
    const bool shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if (shared_write && !sticky_dir) return true;
    if (p == p.root_path()) return false;
    p = p.parent_path();
  }
}

pelmo::Result<void> root_owned_copy(const fs::path& from, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return pelmo::fail(ec.message());
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return pelmo::fail(std::strerror(errno));
  std::string tmp = dest.string() + ".XXXXXX";
  Fd out{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (out.fd < 0) return pelmo::fail(std::strerror(errno));
  auto copied = copy_bytes(in.fd, out.fd);
  if (copied && (::fchown(out.fd, 0, 0) != 0 || ::fchmod(out.fd, 0755) != 0 ||
                 ::fsync(out.fd) != 0 || ::rename(tmp.c_str(), dest.c_str()) != 0)) {
    copied = pelmo::fail(std::strerror(errno));
  }
  if (!copied) ::unlink(tmp.c_str());
  return copied;
}

int install() {
  auto program = service_program();
  pelmo::Result<void> installed =
      program ? platform::install_service(kServiceLabel, kServiceDescription, *program, "daemon")
              : pelmo::Result<void>(pelmo::fail(program.error()));
  if (!installed) {
    std::cerr << "pelmo-helper: " << installed.error() << '\n';
    log_line("error: " + installed.error());
    return 1;
  }
  log_line("install: systemd service enabled");
  return 0;
}

int uninstall() {
  platform::uninstall_service(kServiceLabel);
  std::error_code ec;
  fs::remove(kRootCopyPath, ec);
  log_line("uninstall: systemd service removed");
  return 0;
}

}  // namespace helper
