// A descriptor closed when its holder goes out of scope.
#pragma once

#include <unistd.h>

namespace helper {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace helper
