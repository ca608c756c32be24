// The per-user single-instance guard: a Unix socket named from the application identifier. A
// second launch connects, sends its arguments and working directory, waits for the running
// instance's acknowledgement and ends. The running instance also holds an advisory lock beside the
// socket for its life; only when nobody answers and that lock is free does a launch start as a
// normal instance.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace shell::single_instance {

// ${XDG_RUNTIME_DIR}/com.pelmo.hr.desktop.sock; without a runtime directory, the same name in
// private_dir_in(${TMPDIR:-/tmp}). None when neither can be had.
std::optional<std::filesystem::path> socket_path();

// <base>/com.pelmo.hr.desktop-<uid>, made if missing; refused (none) unless it is a directory of
// this user's with no rights for anyone else (not a link).
std::optional<std::filesystem::path> private_dir_in(const std::filesystem::path& base);

// True when a running instance took the launch over within the time limit.
bool hand_over(const std::filesystem::path& path, const std::string& payload, int timeout_ms);

// Takes the socket (replacing one nobody answers on); a non-blocking listening descriptor.
pelmo::Result<int> listen_at(const std::filesystem::path& path);

// What a launch found at the guard.
struct Claim {
  // A running instance has the launch, or holds the guard and takes it once its main loop runs
  // again: this launch ends.
  bool handed_over = false;
  // Taken: the listening socket, and the lock beside it (<socket>.lock), both close-on-exec and
  // held for the life of the process.
  int listen_fd = -1;
  int lock_fd = -1;
  // Neither: why this launch runs unguarded.
  std::string problem;
};

// Hands the launch over, or takes the guard. A socket nobody answers on is taken over only when
// its lock is free: an instance that is merely busy (stopped, its main loop blocked past the time
// limit) keeps its guard, and the launch waits in its queue.
Claim claim(const std::filesystem::path& path, const std::string& payload, int timeout_ms);

// Accepts one pending launch: the peer must be this user; answers it and returns its payload.
std::optional<std::string> accept_one(int listen_fd, int timeout_ms);

}  // namespace shell::single_instance
