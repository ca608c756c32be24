#include "shell/page_health.hpp"

namespace shell::page_health {

bool may_reload_after_end(std::deque<std::int64_t>& ends, std::int64_t now_ms) {
  ends.push_back(now_ms);
  while (!ends.empty() && now_ms - ends.front() >= kEndWindowMs) ends.pop_front();
  return static_cast<int>(ends.size()) <= kMaxEnds;
}

}  // namespace shell::page_health
