#include "peer.hpp"

#include <sys/socket.h>

namespace helper {

bool peer_allowed(uid_t peer, const ConsoleUserLookup& console_user) {
  if (peer == 0) return true;
  const auto console = console_user();
  return console && *console == peer;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

}  // namespace helper
