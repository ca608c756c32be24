#include "helper_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

void log_line(std::string_view line, const std::string& path) {
  std::string text(line);
  text += '\n';
  // O_NONBLOCK: a FIFO at the path must not hold the daemon in open() waiting for a reader. A new
  // file is the daemon's own, and nobody else's to rewrite.
  Fd log{::open(path.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0644)};
  struct stat st {};
  const bool ours = log.fd >= 0 && ::fstat(log.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_uid == 0 && st.st_nlink == 1;
  if (ours && write_all(log.fd, text)) return;
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace helper
