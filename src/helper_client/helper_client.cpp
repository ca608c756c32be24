#include "helper_client/helper_client.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "helper_core/framing.hpp"
#include "helper_core/paths.hpp"
#include "helper_core/text.hpp"
#include "platform/admin_prompt.hpp"
#include "platform/file_trust.hpp"
#include "platform/process.hpp"

namespace helper_client {
namespace {

namespace fs = std::filesystem;
using helper_core::Response;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int connect_helper() {
  const std::string path = helper_core::socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Also bounds connect, which waits while the helper's backlog is full.
  timeval tv{helper_core::kIoTimeoutMs / 1000, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What an answer means to a command: ok, or the helper's reason.
pelmo::Result<void> outcome(const Response& r) {
  if (r.ok) return {};
  return pelmo::fail(r.error.value_or("helper request failed"));
}

}  // namespace

std::optional<Response> try_send(const helper_core::Request& request) {
  auto text = helper_core::to_json(request);
  if (!text) return std::nullopt;
  Fd conn{connect_helper()};
  if (conn.fd < 0) return std::nullopt;
  if (helper_core::write_all(conn.fd, *text + "\n")) return std::nullopt;
  // A failed or timed-out read still leaves whatever arrived to be judged.
  auto read = helper_core::read_line(conn.fd, helper_core::kMaxRequestBytes, helper_core::kIoTimeoutMs);
  ::close(conn.fd);
  conn.fd = -1;
  const std::string_view line = helper_core::trim(helper_core::first_line(read.text));
  if (line.empty()) return std::nullopt;
  return helper_core::parse_response(line);
}

std::optional<pelmo::Result<void>> try_write_hosts(const std::vector<std::string>& domains) {
  auto answer = try_send(helper_core::WriteHosts{domains});
  if (!answer) return std::nullopt;
  return outcome(*answer);
}

bool privileged_helper_status() {
  auto answer = try_send(helper_core::Ping{});
  return answer && answer->ok;
}

pelmo::Result<fs::path> helper_beside(const fs::path& app_executable) {
  if (!app_executable.has_parent_path()) return pelmo::fail("no parent dir for current exe");
  const fs::path helper = app_executable.parent_path() / "pelmo-helper";
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0) {
    return pelmo::fail("helper binary not found at " + helper.string());
  }
  // An AppImage's or an unpacked build's helper is the user's file: approving a prompt must never
  // let it run as root.
  if (auto why = platform::not_root_controlled(helper)) {
    return pelmo::fail("the helper cannot be run as root from this copy of Pelmo HR (" + *why +
                       "); install the pelmo-desktop package, which brings the helper with it");
  }
  return fs::canonical(helper);
}

pelmo::Result<fs::path> helper_beside_this_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return pelmo::fail(ec.message());
  return helper_beside(exe);
}

pelmo::Result<void> install_helper_beside(const fs::path& app_executable) {
  auto helper = helper_beside(app_executable);
  if (!helper) return pelmo::fail(helper.error());
  return platform::run_as_admin({helper->string(), "install"});
}

pelmo::Result<void> install_privileged_helper() {
  if (privileged_helper_status()) return {};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return pelmo::fail(ec.message());
  return install_helper_beside(exe);
}

pelmo::Result<void> terminate_process(std::uint32_t pid) {
  if (!helper_core::pid_in_range(pid)) return pelmo::fail("invalid pid");
  if (auto answer = try_send(helper_core::Kill{pid})) return outcome(*answer);
  return platform::kill9(pid);
}

}  // namespace helper_client
