// The per-user single-instance guard: a Unix socket named from the application identifier. A
// second launch connects, sends its arguments and working directory, waits for the running
// instance's acknowledgement and ends; no answer means it starts as a normal instance.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace shell::single_instance {

// ${XDG_RUNTIME_DIR}/com.pelmo.hr.desktop.sock, none without a runtime directory.
std::optional<std::filesystem::path> socket_path();

// True when a running instance took the launch over within the time limit.
bool hand_over(const std::filesystem::path& path, const std::string& payload, int timeout_ms);

// Takes the socket (replacing one nobody answers on); a non-blocking listening descriptor.
pelmo::Result<int> listen_at(const std::filesystem::path& path);

// Accepts one pending launch: the peer must be this user; answers it and returns its payload.
std::optional<std::string> accept_one(int listen_fd, int timeout_ms);

}  // namespace shell::single_instance
