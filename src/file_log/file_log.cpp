#include "file_log/file_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/private_files.hpp"
#include "common/time.hpp"
#include "file_log/syscalls.hpp"

namespace file_log {
namespace {

constexpr std::uint64_t kRotateLimit = 5'242'880;
constexpr const char* kFileName = "pelmo-desktop.log";
constexpr const char* kPrevName = "pelmo-desktop.log.1";
constexpr std::size_t kRendererChars = 2000;

struct Logger {
  std::mutex mutex;
  Syscalls sys = real_syscalls();
  std::optional<std::filesystem::path> dir;
  int fd = -1;
  std::uint64_t size = 0;
  // Set when a writer threw while holding the mutex: the file's state is then in doubt, so
  // later records are dropped until init installs a fresh handle.
  bool poisoned = false;
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: threads may log during exit
  return *l;
}

// Debug and trace never pass; before init nothing passes.
std::atomic<int> g_max_level{-1};

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

const char* level_name(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN ";
    case Level::Info:
      return "INFO ";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO ";
}

// Repeats for the unwritten rest and retries interrupted writes; any other failure (or a write
// that makes no progress, which would spin forever) gives the line up.
bool write_all(const Syscalls& sys, int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = sys.write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void rotate(Logger& l) {
  auto current = *l.dir / kFileName;
  auto previous = *l.dir / kPrevName;
  l.sys.unlink(previous.c_str());
  l.sys.rename(current.c_str(), previous.c_str());
  int fresh = l.sys.open(current.c_str(), kAppendFlags, pelmo::kPrivateFileMode);
  if (fresh < 0) return;  // keep writing to the old handle; try again on the next line
  l.sys.close(l.fd);
  l.fd = fresh;
  l.size = 0;
}

void write_line(const std::string& line) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.fd < 0 || l.poisoned) return;
  try {
    if (l.size != 0 && l.size + line.size() > kRotateLimit) rotate(l);
    if (write_all(l.sys, l.fd, line)) l.size += line.size();
  } catch (...) {
    l.poisoned = true;
  }
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The first `n` characters of UTF-8 text, never splitting a sequence.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return s.substr(0, i);
    ++chars;
  }
  return s;
}

// The time stamp of `ms`. The text up to the seconds changes once a second, so each thread keeps
// its last one and only the milliseconds are written anew (the stamp is most of a line's cost).
// The cache is a plain array: it stays usable while thread-local and static objects are destroyed.
void append_stamp(std::string& line, std::uint64_t ms) {
  constexpr std::size_t kSecondsLen = 20;  // "YYYY-MM-DDTHH:MM:SS."
  thread_local std::uint64_t cached_second = ~0ull;
  thread_local char cached[kSecondsLen];
  if (ms / 1000 != cached_second) {
    std::string full = pelmo::iso8601_utc(ms / 1000 * 1000);
    if (full.size() != kSecondsLen + 4) {  // a year past 9999: no cache
      line += pelmo::iso8601_utc(ms);
      return;
    }
    std::memcpy(cached, full.data(), kSecondsLen);
    cached_second = ms / 1000;
  }
  unsigned milli = static_cast<unsigned>(ms % 1000);
  line.append(cached, kSecondsLen);
  line += static_cast<char>('0' + milli / 100);
  line += static_cast<char>('0' + milli / 10 % 10);
  line += static_cast<char>('0' + milli % 10);
  line += 'Z';
}

}  // namespace

Syscalls real_syscalls() {
  return Syscalls{
      .open = [](const char* p, int flags, mode_t mode) { return ::open(p, flags, mode); },
      .write = [](int fd, const void* d, std::size_t n) { return ::write(fd, d, n); },
      .close = [](int fd) { return ::close(fd); },
      .unlink = [](const char* p) { return ::unlink(p); },
      .rename = [](const char* a, const char* b) { return ::rename(a, b); },
  };
}

Syscalls set_syscalls(Syscalls calls) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  std::swap(l.sys, calls);
  return calls;
}

void init(const std::optional<std::filesystem::path>& log_dir) {
  Logger& l = logger();
  if (log_dir) {
    Syscalls sys;
    {
      std::lock_guard lock(l.mutex);
      sys = l.sys;
    }
    std::error_code ec = pelmo::make_private_dir(*log_dir);
    int fd = -1;
    std::string reason;
    if (ec) {
      reason = ec.message();
    } else {
      fd = sys.open((*log_dir / kFileName).c_str(), kAppendFlags, pelmo::kPrivateFileMode);
      if (fd < 0) reason = std::strerror(errno);
    }
    if (fd < 0) std::fprintf(stderr, "[file_log] cannot open log file in %s: %s\n", log_dir->c_str(), reason.c_str());

    struct stat st {};
    std::uint64_t size = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::lock_guard lock(l.mutex);
    if (l.fd >= 0) l.sys.close(l.fd);
    l.fd = fd;
    l.dir = fd >= 0 ? log_dir : std::nullopt;
    l.size = size;
    l.poisoned = false;
  }
  int unset = -1;
  g_max_level.compare_exchange_strong(unset, static_cast<int>(Level::Info));
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  if (target.starts_with("app_lib")) return level <= Level::Info;
  return level <= Level::Warn;
}

void log(Level level, std::string_view target, std::string_view message) noexcept {
  if (!enabled(level, target)) return;
  try {
    std::string line;
    line.reserve(24 + message.size() + target.size() + 12);
    append_stamp(line, pelmo::now_ms());
    line += ' ';
    line += level_name(level);
    line += " [";
    line += target;
    line += "] ";
    std::size_t at = line.size();
    line += message;
    std::replace_if(
        line.begin() + static_cast<std::ptrdiff_t>(at), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    line += '\n';
    write_line(line);
  } catch (...) {
    // Out of memory while formatting: the record is lost, the caller goes on.
  }
}

void flush() { std::lock_guard lock(logger().mutex); }

namespace {

Level renderer_level(std::string_view level_text) {
  std::string lower(trim_ascii(level_text));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return Level::Info;
}

}  // namespace

void append_from_renderer(std::string_view level_text, std::string_view message) {
  log(renderer_level(level_text), "app_lib::renderer", first_chars(message, kRendererChars));
}

}  // namespace file_log
