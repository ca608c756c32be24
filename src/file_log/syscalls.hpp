// The system calls the logger makes, behind one seam so tests can make a write fail halfway,
// return EINTR or throw.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace file_log {

struct Syscalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> close;
  std::function<int(const char* path)> unlink;
  std::function<int(const char* from, const char* to)> rename;
};

// The kernel's own calls.
Syscalls real_syscalls();

// Replaces the calls the logger makes from now on; returns the previous set.
Syscalls set_syscalls(Syscalls calls);

}  // namespace file_log
