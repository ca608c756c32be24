// The helper's own log: one line per call, appended to a fixed file, no time stamp.
#pragma once

#include <string>
#include <string_view>

namespace helper {

inline constexpr const char* kLogPath = "/tmp/pelmo-helper.log";

// PELMO_HELPER_LOG, else kLogPath (tests only).
std::string log_path();

// The log lives in a directory every user can write to, so only a plain file of root's with a
// single name counts as the log; whatever else stands at the path is left alone and the line goes
// to standard error (the journal, under systemd). Never blocks on what it finds there.
void log_line(std::string_view line, const std::string& path = log_path());

}  // namespace helper
