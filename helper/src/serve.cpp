#include "serve.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/time.hpp"
#include "helper_core/framing.hpp"
#include "helper_core/protocol.hpp"
#include "helper_log.hpp"
#include "ops.hpp"
#include "peer.hpp"
#include "platform/console_user.hpp"

namespace helper {
namespace {

void set_timeout(int fd, int option) {
  timeval tv{helper_core::kIoTimeoutMs / 1000, 0};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

int bind_socket(const std::string& path, std::string& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void serve_connection(int fd, PeerLog& peers) {
  const auto uid = peer_uid(fd);
  // No uid is a peer of its own: whatever it is, it shares one budget.
  auto log_about_peer = [&](std::string_view line) {
    if (auto text = peer_line(peers, uid.value_or(static_cast<uid_t>(-1)), line, pelmo::mono_ms())) log_line(*text);
  };
  if (!uid || !peer_allowed(*uid, platform::console_user)) {
    log_about_peer(fmt::format("client: refused peer uid {}", uid ? std::to_string(*uid) : "unknown"));
    return;
  }
  set_timeout(fd, SO_SNDTIMEO);
  auto read = helper_core::read_line(fd, helper_core::kMaxRequestBytes, helper_core::kIoTimeoutMs);
  if (read.error) {
    log_about_peer("client: " + *read.error);
    return;
  }
  const auto request = helper_core::parse_request(helper_core::first_line(read.text));
  const helper_core::Response response =
      request ? run_request(*request, *uid) : helper_core::error_response(std::string(helper_core::kBadRequest));
  if (auto failed = helper_core::write_all(fd, helper_core::to_json(response) + "\n")) {
    log_about_peer("client: " + *failed);
  }
}

int serve(const std::string& socket_path) {
  ::signal(SIGPIPE, SIG_IGN);
  ::unlink(socket_path.c_str());
  std::string error;
  const int listener = bind_socket(socket_path, error);
  if (listener < 0) {
    log_line(fmt::format("bind {} failed: {}", socket_path, error));
    return 0;
  }
  (void)::chmod(socket_path.c_str(), 0666);
  log_line("daemon: listening");
  PeerLog peers;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) {
        log_line(fmt::format("accept: {}", std::strerror(errno)));
        ::usleep(100 * 1000);  // out of descriptors: do not spin on the error
      }
      continue;
    }
    serve_connection(fd, peers);
    ::close(fd);
  }
}

}  // namespace helper
