#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/paths.hpp"
#include "common/time.hpp"

namespace shell::single_instance {
namespace {

constexpr std::size_t kMaxPayload = std::size_t{64} * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<sockaddr_un> address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

std::int64_t now_ms() { return static_cast<std::int64_t>(pelmo::mono_ms()); }

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, std::int64_t deadline_ms) {
  for (;;) {
    auto left = deadline_ms - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, const std::string& data, std::int64_t deadline_ms) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline_ms)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads up to the first line feed (not included).
std::optional<std::string> read_line(int fd, std::int64_t deadline_ms) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > kMaxPayload) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline_ms)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> private_dir_in(const std::filesystem::path& base) {
  auto dir = base / fmt::format("{}-{}", pelmo::kAppIdentifier, ::geteuid());
  ::mkdir(dir.c_str(), 0700);
  // Whoever made it first: another user's directory (or a link to one) in a shared /tmp would let
  // them take our launches.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> socket_path() {
  std::string name = std::string(pelmo::kAppIdentifier) + ".sock";
  if (auto dir = pelmo::runtime_dir()) return *dir / name;
  const char* tmp = std::getenv("TMPDIR");
  auto dir = private_dir_in(tmp && *tmp ? tmp : "/tmp");
  if (!dir) return std::nullopt;
  return *dir / name;
}

namespace {

enum class Contact {
  answered,   // a running instance took the launch
  delivered,  // the launch reached a listening socket, whose instance did not answer in time
  nobody,     // no socket, or nobody listens on it
};

Contact contact(const std::filesystem::path& path, const std::string& payload, int timeout_ms) {
  auto addr = address(path);
  if (!addr) return Contact::nobody;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return Contact::nobody;
  auto deadline = now_ms() + timeout_ms;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Contact::nobody;
    if (!wait_for(s.fd, POLLOUT, deadline)) return Contact::nobody;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Contact::nobody;
  }
  std::string line = payload;
  for (auto& c : line)
    if (c == '\n') c = ' ';
  if (!write_all(s.fd, line + "\n", deadline)) return Contact::nobody;
  auto answer = read_line(s.fd, deadline);
  return answer && *answer == "ok" ? Contact::answered : Contact::delivered;
}

// Non-negative: the lock is ours. -EWOULDBLOCK: another process holds it. Other negatives: errno.
int take_lock(const std::filesystem::path& socket) {
  auto path = socket.native() + ".lock";
  Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return -errno;
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return -errno;
  return lock.release();
}

}  // namespace

bool hand_over(const std::filesystem::path& path, const std::string& payload, int timeout_ms) {
  return contact(path, payload, timeout_ms) == Contact::answered;
}

Claim claim(const std::filesystem::path& path, const std::string& payload, int timeout_ms) {
  Claim result;
  // The holder of the lock may not listen yet (it is starting): give it a few more tries.
  auto give_up = now_ms() + 3 * std::int64_t{timeout_ms};
  for (;;) {
    Contact reached = contact(path, payload, timeout_ms);
    if (reached == Contact::answered) {
      result.handed_over = true;
      return result;
    }
    int lock = take_lock(path);
    if (lock == -EWOULDBLOCK) {
      // Delivered: it is queued with the busy instance, which answers when it runs again.
      if (reached == Contact::delivered || now_ms() >= give_up) {
        result.handed_over = true;
        return result;
      }
      ::usleep(100'000);
      continue;
    }
    // Without a lock (a file system that refuses one) the socket alone guards, as it always did.
    Fd held(lock);
    auto listening = listen_at(path);
    if (!listening) {
      result.problem = listening.error();
      return result;
    }
    result.listen_fd = *listening;
    result.lock_fd = lock >= 0 ? held.release() : -1;
    return result;
  }
}

pelmo::Result<int> listen_at(const std::filesystem::path& path) {
  auto addr = address(path);
  if (!addr) return pelmo::fail(fmt::format("socket path too long: {}", path.string()));
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return pelmo::fail(fmt::format("socket: {}", std::strerror(errno)));
  // Whoever held the path did not answer (hand_over failed first): the path is ours now.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  mode_t old = ::umask(0077);
  int rc = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int bind_errno = errno;
  ::umask(old);
  if (rc != 0) return pelmo::fail(fmt::format("bind {}: {}", path.string(), std::strerror(bind_errno)));
  if (::listen(s.fd, 8) != 0) return pelmo::fail(fmt::format("listen: {}", std::strerror(errno)));
  return s.release();
}

std::optional<std::string> accept_one(int listen_fd, int timeout_ms) {
  Fd c(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (c.fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return std::nullopt;
  auto deadline = now_ms() + timeout_ms;
  auto payload = read_line(c.fd, deadline);
  if (!payload) return std::nullopt;
  write_all(c.fd, "ok\n", deadline);
  return payload;
}

}  // namespace shell::single_instance
