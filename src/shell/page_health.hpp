// When the shell gives up on reloading the interface, and when a silent page counts as hung.
#pragma once

#include <cstdint>
#include <deque>

namespace shell::page_health {

// More ends of the web process than this within the window stop the reloading.
inline constexpr int kMaxEnds = 3;
inline constexpr std::int64_t kEndWindowMs = std::int64_t{10} * 60 * 1000;

// The page is asked for a heartbeat this often, and answers within kAnswerSecs or misses it;
// kMissesForHang misses in a row make it hung.
inline constexpr unsigned kHeartbeatSecs = 30;
inline constexpr unsigned kAnswerSecs = 10;
inline constexpr int kMissesForHang = 2;

// Records an end at `now_ms` (a monotonic clock); true while the page may be loaded again.
bool may_reload_after_end(std::deque<std::int64_t>& ends, std::int64_t now_ms);

}  // namespace shell::page_health
