// The two privileged operations and the health probe, as the helper runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "helper_core/protocol.hpp"

namespace helper {

// The name a process is judged by: lower case, after the last "/", without ".exe".
std::string protected_key(std::string_view name);
bool is_protected(std::string_view name);

// The process's command name as the process table shows it; none when there is no such process.
std::optional<std::string> process_name(std::uint64_t pid);
// The process a thread id belongs to (its own id for a process); none when there is no such id.
std::optional<std::uint64_t> thread_group(std::uint64_t pid);

helper_core::Response run_request(const helper_core::Request& request);
helper_core::Response kill_process(std::uint64_t pid);
helper_core::Response write_hosts(const std::vector<std::string>& domains);

// Replaces the file's content so that it is never left partial: a temporary file beside it with
// the same mode and owner, synced, renamed over it. Only where that is impossible (a file
// mounted on its own, a directory that cannot take the temporary file) is it written in place,
// and then restored to `previous` if the write fails.
pelmo::Result<void> replace_file(const std::string& path, std::string_view text,
                                 std::string_view previous);

}  // namespace helper
