#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string exit_text(const ExitStatus& status) { return status.code ? fmt::format("Some({})", *status.code) : "None"; }

pelmo::Result<RunResult> run(const std::vector<std::string>& argv, RunOptions options) {
  if (argv.empty()) return pelmo::fail("no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  FileActions actions;
  // A socket rather than a pipe: a program that ends without reading it must not end this one
  // with SIGPIPE.
  Fd input_ours, input_theirs;
  if (options.input) {
    int s[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return pelmo::fail(std::strerror(errno));
    input_ours.fd = s[0];
    input_theirs.fd = s[1];
    posix_spawn_file_actions_adddup2(&actions.fa, input_theirs.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  Fd read_end, write_end;
  if (options.capture_stdout) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return pelmo::fail(std::strerror(errno));
    read_end.fd = p[0];
    write_end.fd = p[1];
    posix_spawn_file_actions_adddup2(&actions.fa, write_end.fd, 1);
  } else if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.quiet) posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);

  pid_t child = -1;
  const int rc = ::posix_spawnp(&child, args[0], &actions.fa, nullptr, args.data(), environ);
  if (rc != 0) return pelmo::fail(std::strerror(rc));

  RunResult result;
  if (options.input) {
    ::close(input_theirs.fd);
    input_theirs.fd = -1;
    for (std::size_t done = 0; done < options.input->size();) {
      const ssize_t put =
          ::send(input_ours.fd, options.input->data() + done, options.input->size() - done, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // the program stopped reading: its status says how it went
      done += static_cast<std::size_t>(put);
    }
    ::close(input_ours.fd);
    input_ours.fd = -1;
  }
  if (options.capture_stdout) {
    ::close(write_end.fd);
    write_end.fd = -1;
    char buf[4096];
    for (;;) {
      const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // A name is all we ever read; the rest is drained, not kept.
      if (result.out.size() < 65536) result.out.append(buf, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return pelmo::fail(std::strerror(errno));
  }
  if (WIFEXITED(status)) result.status.code = WEXITSTATUS(status);
  return result;
}

pelmo::Result<void> kill9(std::uint64_t pid) {
  auto ran = run({"kill", "-9", std::to_string(pid)});
  if (!ran) return pelmo::fail(ran.error());
  if (!ran->status.success()) {
    return pelmo::fail(fmt::format("kill failed (exit {})", exit_text(ran->status)));
  }
  return {};
}

}  // namespace platform
