#include "install.hpp"

#include <iostream>

#include "helper_log.hpp"
#include "platform/file_trust.hpp"
#include "platform/service_manager.hpp"

namespace helper {
namespace {

namespace fs = std::filesystem;

// The service runs this very file as root at every boot: a file anyone but root could change
// would be theirs to run as root for good.
pelmo::Result<fs::path> service_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return pelmo::fail(ec.message());
  if (auto why = platform::not_root_controlled(exe)) {
    return pelmo::fail(*why +
                       ": the helper's service runs only a program root alone can change; "
                       "install the pelmo-desktop package instead");
  }
  if (!platform::service_can_run(exe)) return pelmo::fail("program path cannot be written into a unit");
  return exe;
}

}  // namespace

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
  fs::remove(kEarlierCopyPath, ec);
  log_line("uninstall: systemd service removed");
  return 0;
}

}  // namespace helper
