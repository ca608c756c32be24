#include "helper_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/build.hpp"
#include "fd.hpp"

namespace helper {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

std::string log_path() {
  const char* path = pelmo::test_override("PELMO_HELPER_LOG");
  return path ? path : kLogPath;
}

namespace {

// O_NONBLOCK: a FIFO at the path must not hold the daemon in open() waiting for a reader. A new
// file is the daemon's own, and nobody else's to rewrite.
int open_log(const std::string& path, struct stat& st) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
  if (ours || fd < 0) return ours ? fd : -1;
  ::close(fd);
  return -1;
}

}  // namespace

void log_line(std::string_view line, const std::string& path, std::uint64_t max_bytes) {
  std::string text(line);
  text += '\n';
  struct stat st {};
  Fd log{open_log(path, st)};
  if (log.fd >= 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + text.size() > max_bytes) {
    // The folder is root's alone: the rename replaces whatever stood at the previous name.
    const std::string previous = path + ".1";
    if (::rename(path.c_str(), previous.c_str()) == 0) {
      ::close(log.fd);
      log.fd = open_log(path, st);
    }
  }
  if (log.fd >= 0 && write_all(log.fd, text)) return;
  (void)write_all(STDERR_FILENO, text);
}

std::optional<std::string> peer_line(PeerLog& log, uid_t peer, std::string_view line, std::uint64_t now_ms) {
  // Windows long over are forgotten, so the map holds the peers of the last minute at most.
  if (log.size() > 1024) std::erase_if(log, [&](const auto& e) { return now_ms - e.second.start_ms >= kPeerWindowMs; });
  PeerWindow& w = log[peer];
  std::string text(line);
  if (w.lines == 0 || now_ms - w.start_ms >= kPeerWindowMs) {
    if (w.held > 0) text += fmt::format(" (and {} more lines about uid {} not logged before)", w.held, peer);
    w = PeerWindow{now_ms, 0, 0};
  }
  if (w.lines >= kPeerLinesPerWindow) {
    ++w.held;
    return std::nullopt;
  }
  ++w.lines;
  return text;
}

}  // namespace helper
