#include "helper_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace helper {

void log_line(std::string_view line, const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    std::string text(line);
    text += '\n';
    (void)!::write(fd, text.data(), text.size());
  }
  ::close(fd);
}

}  // namespace helper
