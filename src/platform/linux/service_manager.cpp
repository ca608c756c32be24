#include "platform/service_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace platform {
namespace {

// A program path systemd will run: it refuses quotes, backslashes and control characters in an
// executable's name; a path with spaces is quoted, and "%" is written "%%" ("$" is literal there).
std::optional<std::string> program_word(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '%') out += '%';
    out += c;
  }
  if (out.find(' ') != std::string::npos) out = "\"" + out + "\"";
  return out;
}

// A description systemd shows as written: one line, "%" written "%%".
std::optional<std::string> description_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

pelmo::Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
  const std::string tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return pelmo::fail(std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = written ? errno : err;
    ::unlink(tmp.c_str());
    return pelmo::fail(std::strerror(e));
  }
  return {};
}

std::string unit_name(std::string_view label) { return fmt::format("{}.service", label); }

}  // namespace

bool service_can_run(const std::filesystem::path& program) {
  return program.is_absolute() && program_word(program.string()).has_value();
}

std::filesystem::path service_unit_path(std::string_view label) {
  return std::filesystem::path("/etc/systemd/system") / unit_name(label);
}

pelmo::Result<std::string> service_unit_text(std::string_view description, const std::filesystem::path& program,
                                             std::string_view argument) {
  auto exec = program_word(program.string());
  if (!exec || !plain_word(argument)) return pelmo::fail("program path cannot be written into a unit");
  auto shown = description_text(description);
  if (!shown) return pelmo::fail("description cannot be written into a unit");
  // Restart=always alone is not "for ever": a service that ends five times within ten seconds is
  // given up on. No start limit, and a pause between starts so a failing one does not spin.
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={} {}\n"
      "Restart=always\n"
      "RestartSec=2\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      *shown, *exec, argument);
}

pelmo::Result<void> install_service(std::string_view label, std::string_view description,
                                    const std::filesystem::path& program, std::string_view argument) {
  auto text = service_unit_text(description, program, argument);
  if (!text) return pelmo::fail("write unit: " + text.error());
  if (auto w = write_file(service_unit_path(label), *text); !w) {
    return pelmo::fail("write unit: " + w.error());
  }
  const std::string name = unit_name(label);
  (void)run({"systemctl", "stop", name}, {.quiet = true});
  auto reload = run({"systemctl", "daemon-reload"});
  if (!reload) return pelmo::fail("systemctl: " + reload.error());
  auto enable = run({"systemctl", "enable", "--now", name});
  if (!enable) return pelmo::fail("systemctl: " + enable.error());
  if (!enable->status.success()) {
    return pelmo::fail(fmt::format("systemctl enable --now failed (exit {})", exit_text(enable->status)));
  }
  return {};
}

void uninstall_service(std::string_view label) {
  (void)run({"systemctl", "disable", "--now", unit_name(label)}, {.quiet = true});
  std::error_code ec;
  std::filesystem::remove(service_unit_path(label), ec);
  (void)run({"systemctl", "daemon-reload"}, {.quiet = true});
}

}  // namespace platform
