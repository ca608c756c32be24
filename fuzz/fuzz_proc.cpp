// What the helper reads of a process before it ends one: its command name and its status text. Two
// doors: any "comm" and "status" text in a directory of their own (the reader's parsing), and any
// name a thread of this process gives itself, read from the real /proc (what another program
// controls there). A task read says which process it belongs to and whose it is exactly as its
// status says, or is not read at all; its name is text, trimmed, unchanged where it was.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.hpp"
#include "helper_core/text.hpp"
#include "ops.hpp"

namespace {

using fuzz::check;

void check_name(const std::string &name) { check(fuzz::is_text(name) && helper_core::trim(name) == name); }

// The whole-number words of the status line "key:", as far as they are numbers.
std::vector<std::uint64_t> line_numbers(std::string_view status, std::string_view key) {
  const auto at = status.find("\n" + std::string(key) + ":");
  if (at == std::string_view::npos) return {};
  std::string_view line = status.substr(at + key.size() + 2);
  line = line.substr(0, line.find('\n'));
  std::vector<std::uint64_t> numbers;
  for (;;) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    std::uint64_t n = 0;
    auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc{}) return numbers;
    numbers.push_back(n);
    line.remove_prefix(static_cast<std::size_t>(next - line.data()));
  }
}

void text_case(FuzzedDataProvider &in) {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pelmo-fuzz-proc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  const std::string comm = in.ConsumeRandomLengthString(64);
  const std::string status = in.ConsumeRemainingBytesAsString();
  std::ofstream(dir + "/comm", std::ios::binary | std::ios::trunc) << comm;
  std::ofstream(dir + "/status", std::ios::binary | std::ios::trunc) << status;

  const auto task = helper::read_task(dir);
  if (!task) return;
  check_name(task->name);
  const auto group = line_numbers(status, "Tgid");
  const auto uids = line_numbers(status, "Uid");
  check(group.size() == 1 && task->group == group[0]);
  check(uids.size() == 4);
  for (std::size_t i = 0; i < 4; ++i) check(task->uids[i] == uids[i]);
}

void kernel_case(FuzzedDataProvider &in) {
  const pid_t tid = fuzz::named_thread();
  const std::string name = in.ConsumeRemainingBytesAsString();
  const std::string task_dir = "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(tid);
  const int fd = ::open((task_dir + "/comm").c_str(), O_WRONLY | O_CLOEXEC);
  check(fd >= 0 && ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size()));
  ::close(fd);

  const auto task = helper::read_task(task_dir);
  check(task.has_value());
  check(task->group == static_cast<std::uint64_t>(::getpid()));
  check(task->uids[0] == ::getuid() && task->uids[1] == ::geteuid());
  check_name(task->name);
  // The kernel keeps up to the first NUL, at most 15 bytes; an empty write keeps the old name.
  const std::string kept = name.substr(0, std::min<std::size_t>(name.find('\0'), 15));
  if (!name.empty() && fuzz::is_text(kept) && helper_core::trim(kept) == kept) check(task->name == kept);
  (void)helper::is_protected(task->name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    text_case(in);
  else
    kernel_case(in);
  return 0;
}
