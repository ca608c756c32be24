// A real pelmo-helper process on a temporary socket and hosts file, and raw socket exchanges.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace fixture {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A descriptor closed when the holder goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "pelmo-h.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Exchange {
  bool connected = false;
  std::string answer;
};

// Connects, sends the bytes, optionally ends the sending side, and reads until the helper closes
// or the time limit passes: a hung helper fails the test instead of holding it.
inline Exchange exchange_once(const fs::path& socket, const std::string& bytes, bool end_stream) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  const timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) break;  // the helper may stop reading past its limit
    done += static_cast<std::size_t>(put);
  }
  if (end_stream) ::shutdown(fd, SHUT_WR);
  Exchange ex{true, {}};
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) ex.answer.append(buf, static_cast<std::size_t>(got));
  ::close(fd);
  return ex;
}

// The answer; empty when the connection was refused or closed without one.
inline std::string exchange(const fs::path& socket, const std::string& bytes, bool end_stream = true) {
  return exchange_once(socket, bytes, end_stream).answer;
}

inline bool can_connect(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The helper in "run" mode; stopped when the object goes. Its log and standard error are kept
// apart from the socket's directory.
struct Helper {
  TempDir dir;
  fs::path socket = dir.path / "h.sock";
  fs::path hosts = dir.path / "hosts";
  TempDir logs;
  fs::path log = logs.path / "helper.log";
  fs::path errors = logs.path / "stderr";
  pid_t pid = -1;

  // With `in_namespace`, shell commands that prepare a mount namespace of the helper's own (a
  // stand-in login record, a file mounted over the hosts file) before it starts.
  explicit Helper(const std::string& hosts_text = "127.0.0.1 localhost\n", const std::string& in_namespace = "",
                  const fs::path& log_at = {}) {
    ::chmod(dir.path.c_str(), 0755);  // other users' clients must reach the socket
    write_file(hosts, hosts_text);
    if (!log_at.empty()) log = log_at;
    start(in_namespace);
  }

  // Login records that show `uid`'s session active on seat0.
  static std::string console_user_is(uid_t uid) {
    return "mkdir -p /run/systemd && mount -t tmpfs none /run/systemd && "
           "mkdir /run/systemd/seats && printf 'ACTIVE=c1\\nACTIVE_UID=" +
           std::to_string(uid) + "\\n' > /run/systemd/seats/seat0";
  }
  static bool namespaces_work() { return std::system("/usr/bin/unshare -m /bin/true 2>/dev/null") == 0; }
  ~Helper() { stop(); }

  void start(const std::string& in_namespace = "") {
    std::vector<std::string> env_text{"PELMO_HELPER_SOCKET=" + socket.string(), "PELMO_HOSTS_FILE=" + hosts.string(),
                                      "PELMO_HELPER_LOG=" + log.string()};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PELMO_", 6) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{PELMO_HELPER_BIN, "run"};
    if (!in_namespace.empty()) {
      args = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", in_namespace + " && exec \"$0\" run", PELMO_HELPER_BIN};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (::posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&io);
    // Until a connection is taken; the one ping that then goes unanswered is a hung helper.
    for (int i = 0; i < 200 && !exchange_once(socket, "{\"op\":\"ping\"}\n", true).connected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string send(const std::string& bytes, bool end_stream = true) const {
    return exchange(socket, bytes, end_stream);
  }
  std::string standard_error() const { return read_file(errors); }
};

// A child process whose command name (what the process table shows) is `name`, waiting to be
// killed. `in_child` runs in it before the name is set, so it has run once the name shows.
struct NamedProcess {
  pid_t pid = -1;
  int status = 0;
  bool reaped = false;

  explicit NamedProcess(const std::string& name, const std::function<void()>& in_child = {}) {
    const char* n = name.c_str();
    pid = ::fork();
    if (pid == 0) {
      if (in_child) in_child();
      ::prctl(PR_SET_NAME, n);
      for (;;) ::pause();
    }
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 200 && read_file(comm) != name.substr(0, 15) + "\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A child running the program argv[0] names, its command name then set to `name` ("" keeps the
  // program's own), as a process may do to itself.
  NamedProcess(const std::vector<std::string>& argv, const std::string& name) {
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (int i = 0; i < 400 && fs::read_symlink(proc + "/exe", ec) != fs::canonical(argv[0], ec); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!name.empty()) write_file(proc + "/comm", name);
  }
  ~NamedProcess() {
    if (!reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  // Whether the child has ended, waiting up to wait_ms for it.
  bool ended(int wait_ms = 2000) {
    for (int waited = 0; !reaped; waited += 10) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
      } else if (waited >= wait_ms) {
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return true;
  }
  bool killed() { return ended() && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

  // Starts a thread named `name` in the child; its thread id.
  static pid_t with_thread(const std::string& process_name, const std::string& thread_name,
                           std::unique_ptr<NamedProcess>& process);
};

inline pid_t NamedProcess::with_thread(const std::string& process_name, const std::string& thread_name,
                                       std::unique_ptr<NamedProcess>& process) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  static int report_fd;
  static const char* name_of_thread;
  report_fd = p[1];
  name_of_thread = thread_name.c_str();
  process.reset(new NamedProcess(process_name, [] {
    pthread_t t;
    ::pthread_create(
        &t, nullptr,
        [](void*) -> void* {
          ::prctl(PR_SET_NAME, name_of_thread);
          const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
          (void)!::write(report_fd, &tid, sizeof tid);
          for (;;) ::pause();
        },
        nullptr);
  }));
  ::close(p[1]);
  pid_t tid = -1;
  (void)!::read(p[0], &tid, sizeof tid);
  ::close(p[0]);
  return tid;
}

// A pid that names no process: a child that has been reaped (reuse this soon is unlikely).
inline pid_t vanished_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

}  // namespace fixture
