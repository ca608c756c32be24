#include "file_log/file_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "common/time.hpp"

namespace file_log {
namespace {

constexpr std::uint64_t kRotateLimit = 5'242'880;
constexpr const char* kFileName = "pelmo-desktop.log";
constexpr const char* kPrevName = "pelmo-desktop.log.1";

struct Logger {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;
  int fd = -1;
  std::uint64_t size = 0;
  bool poisoned = false;  // a writer failed mid-line: the file's state is in doubt
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: threads may log during exit
  return *l;
}

// Debug and trace never pass; before init nothing passes.
std::atomic<int> g_max_level{-1};

int open_append(const std::filesystem::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO ";
}

bool write_all(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void rotate(Logger& l) {
  auto current = *l.dir / kFileName;
  auto previous = *l.dir / kPrevName;
  ::unlink(previous.c_str());
  ::rename(current.c_str(), previous.c_str());
  int fresh = open_append(current);
  if (fresh < 0) return;
  ::close(l.fd);
  l.fd = fresh;
  l.size = 0;
}

}  // namespace

void init(const std::optional<std::filesystem::path>& log_dir) {
  Logger& l = logger();
  if (log_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*log_dir, ec);
    int fd = -1;
    std::string reason;
    if (ec) {
      reason = ec.message();
    } else {
      fd = open_append(*log_dir / kFileName);
      if (fd < 0) reason = std::strerror(errno);
    }
    if (fd < 0) {
      std::fprintf(stderr, "[file_log] cannot open log file in %s: %s\n", log_dir->c_str(), reason.c_str());
    } else {
      struct stat st {};
      std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      std::lock_guard lock(l.mutex);
      if (l.fd >= 0) ::close(l.fd);
      l.fd = fd;
      l.dir = *log_dir;
      l.size = size;
    }
  }
  int unset = -1;
  g_max_level.compare_exchange_strong(unset, static_cast<int>(Level::Info));
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  if (target.starts_with("app_lib")) return level <= Level::Info;
  return level <= Level::Warn;
}

void log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  std::string line = pelmo::iso8601_utc(pelmo::now_ms());
  line.reserve(line.size() + message.size() + target.size() + 12);
  line += ' ';
  line += level_name(level);
  line += " [";
  line += target;
  line += "] ";
  for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';

  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.fd < 0 || l.poisoned) return;
  if (l.size != 0 && l.size + line.size() > kRotateLimit) rotate(l);
  if (write_all(l.fd, line)) l.size += line.size();
}

void flush() { std::lock_guard lock(logger().mutex); }

void append_from_renderer(std::string_view level_text, std::string_view message) {
  while (!level_text.empty() && std::isspace(static_cast<unsigned char>(level_text.front()))) level_text.remove_prefix(1);
  while (!level_text.empty() && std::isspace(static_cast<unsigned char>(level_text.back()))) level_text.remove_suffix(1);
  std::string lower;
  for (char c : level_text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Level level = Level::Info;
  if (lower == "error") level = Level::Error;
  else if (lower == "warn" || lower == "warning") level = Level::Warn;
  else if (lower == "debug") level = Level::Debug;
  else if (lower == "trace") level = Level::Trace;

  // Keep the first 2000 characters: count UTF-8 lead bytes, never split a sequence.
  std::size_t chars = 0, cut = message.size();
  for (std::size_t i = 0; i < message.size(); ++i) {
    if ((static_cast<unsigned char>(message[i]) & 0xC0) != 0x80) {
      if (chars == 2000) {
        cut = i;
        break;
      }
      ++chars;
    }
  }
  log(level, "app_lib::renderer", message.substr(0, cut));
}

}  // namespace file_log
