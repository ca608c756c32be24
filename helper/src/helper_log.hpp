// The helper's own log: one line per call, appended to a fixed file, no time stamp.
#pragma once

#include <string_view>

namespace helper {

inline constexpr const char* kLogPath = "/tmp/pelmo-helper.log";

// Never follows a link at the path and writes only into a plain file with a single name, so
// that a planted link cannot turn root's appends against another file. Failures are ignored.
void log_line(std::string_view line, const char* path = kLogPath);

}  // namespace helper
