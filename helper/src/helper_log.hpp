// The helper's own log: one line per call, appended to a fixed file in a folder only root may
// write, no time stamp. Bounded: a size past which it starts anew beside one previous generation,
// and a share of lines per peer and minute, so that no account can fill the disk by knocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace helper {

inline constexpr const char* kLogPath = "/var/log/pelmo-helper.log";
inline constexpr std::uint64_t kLogMaxBytes = 1 << 20;  // then "<path>.1" holds the previous one
inline constexpr unsigned kPeerLinesPerWindow = 5;
inline constexpr std::uint64_t kPeerWindowMs = 60'000;

// kLogPath; PELMO_HELPER_LOG in a test build.
std::string log_path();

// Only a plain file of root's with a single name counts as the log; whatever else stands at the
// path is left alone and the line goes to standard error (the journal, under systemd). Never
// blocks on what it finds there.
void log_line(std::string_view line, const std::string& path = log_path(), std::uint64_t max_bytes = kLogMaxBytes);

// What each peer has written to the log in its current window.
struct PeerWindow {
  std::uint64_t start_ms = 0;
  unsigned lines = 0;
  std::uint64_t held = 0;  // lines not written in this window
};
using PeerLog = std::map<uid_t, PeerWindow>;

// The line to log about `peer` at now_ms, or none once its share of the window is used. The first
// line of a later window says how many were held back before it.
std::optional<std::string> peer_line(PeerLog& log, uid_t peer, std::string_view line, std::uint64_t now_ms);

}  // namespace helper
