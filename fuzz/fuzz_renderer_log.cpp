// Any level and message the page logs through "append_log": at most one line reaches the file, in
// the logger's format, with the level the text names and the message's first 2000 characters, never
// a split character or a second line. The input's first line is the level, the rest the message.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_log/file_log.hpp"
#include "file_log/syscalls.hpp"
#include "harness.hpp"

namespace {

using fuzz::check;

constexpr int kFakeFd = 1000;
std::string g_written;

// The logger writes into g_written instead of a file.
void install_logger() {
  static const bool installed = [] {
    file_log::Syscalls sys = file_log::real_syscalls();
    sys.open = [](const char *, int, mode_t) { return kFakeFd; };
    sys.close = [](int) { return 0; };
    sys.write = [](int, const void *bytes, std::size_t n) {
      g_written.append(static_cast<const char *>(bytes), n);
      return static_cast<ssize_t>(n);
    };
    file_log::set_syscalls(sys);
    file_log::init(std::filesystem::temp_directory_path());
    return true;
  }();
  (void)installed;
}

std::string expected_level(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (lower == "error") return "ERROR";
  if (lower == "warn" || lower == "warning") return "WARN ";
  if (lower == "debug" || lower == "trace") return "";
  return "INFO ";
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  install_logger();
  const auto f = fuzz::fields(std::string_view(reinterpret_cast<const char *>(data), size), '\n', 2);
  const std::string level(f[0]);
  std::string message(f[1]);
  // Long messages, so the 2000-character cut is reached.
  if (!message.empty() && message[0] == '*') message = std::string(1990, 'a') + message;

  g_written.clear();
  file_log::append_from_renderer(level, message);

  const std::string name = expected_level(level);
  if (name.empty()) {
    check(g_written.empty());
    return 0;
  }
  // "YYYY-MM-DDTHH:MM:SS.mmmZ LEVEL [app_lib::renderer] message\n"
  const std::string head = " " + name + " [app_lib::renderer] ";
  check(g_written.size() >= 24 + head.size() + 1 && g_written.compare(24, head.size(), head) == 0);
  check(g_written.back() == '\n' && std::count(g_written.begin(), g_written.end(), '\n') == 1);
  check(g_written.find('\r') == std::string::npos);

  const std::string_view written =
      std::string_view(g_written).substr(24 + head.size(), g_written.size() - 25 - head.size());
  check(written.size() <= message.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char want = message[i] == '\r' || message[i] == '\n' ? ' ' : message[i];
    check(written[i] == want);
    chars += !continuation(written[i]);
  }
  if (written.size() < message.size()) {
    // Cut: exactly 2000 characters, and before a character, not inside one.
    check(chars == 2000 && !continuation(message[written.size()]));
  }
  return 0;
}
