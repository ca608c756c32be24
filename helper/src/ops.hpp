// The two privileged operations and the health probe, as the helper runs them.
#pragma once

#include <sys/types.h>

#include <array>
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

// What a kill is judged by, of one task: its command name as the process table shows it, its
// thread group, and its real, effective, saved and file-system user ids.
struct Task {
  std::string name;
  std::uint64_t group = 0;
  std::array<uid_t, 4> uids{};
};

// The task whose /proc directory is `dir` ("/proc/<pid>" or "/proc/<pid>/task/<tid>"); none when
// its files cannot be read or do not say.
std::optional<Task> read_task(const std::string& dir);

// `caller` is the asking user as the kernel recorded it for the connection.
helper_core::Response run_request(const helper_core::Request& request, uid_t caller);

// Ends the process `pid` names (a thread id reaches its whole process). Root may end any process
// but the protected ones; anyone else only processes that run wholly as themselves.
helper_core::Response kill_process(std::uint64_t pid, uid_t caller);

// The judgement and the signal for the process `pidfd` pins, whose thread group is `group`; `pid`
// is the id asked for (`group` itself or one of its threads). The facts are read through the
// numbers and count only if the pinned process is still there after the reads; the signal goes
// through the pidfd, so a number reused meanwhile is never ended.
helper_core::Response kill_pinned(int pidfd, std::uint64_t group, std::uint64_t pid, uid_t caller);
helper_core::Response write_hosts(const std::vector<std::string>& domains);

// Replaces the file's content so that it is never left partial: a temporary file beside it with
// the same mode and owner, synced, renamed over it. Only where that is impossible (a file
// mounted on its own, a directory that cannot take the temporary file) is it written in place,
// and then restored to `previous` if the write fails.
pelmo::Result<void> replace_file(const std::string& path, std::string_view text,
                                 std::string_view previous);

}  // namespace helper
