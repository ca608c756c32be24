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
// Whether the name is one of the protected ones (also cut to 15 characters, as command names are).
bool is_protected(std::string_view name);

// The program a process runs: the file's path as the kernel names it, and its owner and mode.
struct Program {
  std::string path;
  uid_t owner = 0;
  mode_t mode = 0;
};

// Where the system installs programs; a folder there is root's alone.
inline constexpr std::array<std::string_view, 8> kSystemPlaces = {"/usr/",   "/bin/",   "/sbin/",   "/lib/",
                                                                  "/lib32/", "/lib64/", "/libx32/", "/opt/"};
// PF_KTHREAD in the flags of /proc/<pid>/stat.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// Of the process whose /proc directory is `dir`: its program (none for a kernel thread, which runs
// none, or when it cannot be read), and whether it is a kernel thread.
std::optional<Program> program_of(const std::string& dir);
bool kernel_thread(const std::string& dir);

// Whether the program is a file root owns and no one else can change, in a place where the system
// installs programs.
bool installed_by_the_system(const Program& program);

// A protected process is a kernel thread with a protected name, or one that runs a program the
// system installed whose file bears a protected name. The name a process gives itself does not
// count: a copied or renamed binary keeps the name, not the place.
bool is_protected_process(std::string_view name, const std::optional<Program>& program, bool kernel);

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
pelmo::Result<void> replace_file(const std::string& path, std::string_view text, std::string_view previous);

}  // namespace helper
