#include "file_log/file_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/temp_dir.hpp"
#include "file_log/syscalls.hpp"

namespace {

using file_log::Level;
using pelmo::testing::read_file;
using pelmo::testing::read_lines;
using pelmo::testing::write_file;

constexpr std::size_t kLimit = 5'242'880;
// Time stamp, level and "[app_lib]" with their spaces, and the line feed.
constexpr std::size_t kAppLibOverhead = 24 + 1 + 5 + 1 + 9 + 1 + 1;

// A log directory of this test's own; the real system calls are back in place afterwards.
class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override { file_log::init(tmp.path()); }
  void TearDown() override { file_log::set_syscalls(file_log::real_syscalls()); }

  std::filesystem::path current() const { return tmp / "pelmo-desktop.log"; }
  std::filesystem::path previous() const { return tmp / "pelmo-desktop.log.1"; }
  // The message of each line, after "[target] ".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& line : read_lines(current())) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
  // Starts over on a file that already holds `bytes` bytes.
  void prefill(std::size_t bytes) {
    write_file(current(), std::string(bytes, 'p'));
    file_log::init(tmp.path());
  }

  pelmo::testing::TempDir tmp;
};

TEST_F(FileLogTest, LineHasTimeStampPaddedLevelTargetAndFoldedBreaks) {
  file_log::info("app_lib", "[startup] {} and\nmore\r\nlines\r", 42);
  file_log::error("app_lib::auto_clockout", "e");
  auto lines = read_lines(current());
  ASSERT_EQ(lines.size(), 2u);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + R"( INFO  \[app_lib\] \[startup\] 42 and more  lines )")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"( ERROR \[app_lib::auto_clockout\] e)"))) << lines[1];
}

struct FilterCase {
  Level level;
  const char* target;
  bool written;
};

TEST_F(FileLogTest, FilterByTargetAndLevel) {
  const FilterCase cases[] = {
      {Level::Info, "app_lib", true},
      {Level::Warn, "app_lib::agent_id", true},
      {Level::Error, "app_lib::renderer", true},
      {Level::Info, "app_library", true},
      {Level::Debug, "app_lib", false},
      {Level::Trace, "app_lib", false},
      {Level::Info, "hyper::client", false},
      {Level::Warn, "hyper::client", true},
      {Level::Error, "webkit", true},
      {Level::Debug, "webkit", false},
      {Level::Info, "my_app_lib", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_log::enabled(c.level, c.target), c.written) << c.target << " " << static_cast<int>(c.level);
    file_log::log(c.level, c.target, c.target);
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.written) expected.push_back(c.target);
  }
  EXPECT_EQ(messages(), expected);
}

struct RendererCase {
  const char* level_text;
  const char* written;  // level column, or null when nothing is written
};

TEST_F(FileLogTest, RendererLevelTextIsMapped) {
  const RendererCase cases[] = {
      {" Warning ", "WARN "}, {"warn", "WARN "}, {"ERROR", "ERROR"}, {"\tinfo\n", "INFO "},
      {"verbose", "INFO "},   {"", "INFO "},     {"debug", nullptr}, {" TRACE", nullptr},
  };
  for (const auto& c : cases) file_log::append_from_renderer(c.level_text, std::string("[renderer] ") + c.level_text);
  std::vector<std::string> expected, got;
  for (const auto& c : cases) {
    if (c.written) expected.push_back(std::string(c.written) + " [app_lib::renderer] [renderer] " + c.level_text);
  }
  for (auto& line : read_lines(current())) got.push_back(line.substr(25));
  // Line breaks in the level text are folded like any other.
  for (auto& e : expected) std::replace(e.begin(), e.end(), '\n', ' ');
  EXPECT_EQ(got, expected);
}

TEST_F(FileLogTest, RendererMessageKeepsFirst2000Characters) {
  // One-, two-, three- and four-byte characters, 5000 in all.
  const std::string unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::string message;
  for (int i = 0; i < 1250; ++i) message += unit;
  file_log::append_from_renderer("info", message);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += unit;
  EXPECT_EQ(messages(), std::vector<std::string>{expected});
}

TEST_F(FileLogTest, RendererMessageShorterThanTheCutIsWhole) {
  file_log::append_from_renderer("info", "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(messages(), std::vector<std::string>{"\xc3\xa9t\xc3\xa9"});
}

struct RotationCase {
  const char* name;
  std::size_t existing;  // bytes in the file before the line
  std::size_t line;      // bytes of the line
  bool rotates;
};

TEST_F(FileLogTest, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  const RotationCase cases[] = {
      {"reaches the limit exactly", kLimit - 100, 100, false},
      {"one byte past the limit", kLimit - 100, 101, true},
      {"full file, small line", kLimit, kAppLibOverhead, true},
      {"empty file, line longer than the limit", 0, kLimit + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(previous());
    prefill(c.existing);
    file_log::info("app_lib", "{}", std::string(c.line - kAppLibOverhead, 'm'));
    EXPECT_EQ(std::filesystem::exists(previous()), c.rotates);
    if (c.rotates) {
      EXPECT_EQ(std::filesystem::file_size(previous()), c.existing);
      EXPECT_EQ(std::filesystem::file_size(current()), c.line);
    } else {
      EXPECT_EQ(std::filesystem::file_size(current()), c.existing + c.line);
    }
  }
}

TEST_F(FileLogTest, TwoRotationsKeepOnlyTheLastFullGeneration) {
  prefill(kLimit);
  file_log::info("app_lib", "second generation");
  file_log::info("app_lib", "{}", std::string(kLimit, 'x'));  // crosses again
  file_log::info("app_lib", "fourth");                        // and again
  EXPECT_EQ(read_lines(previous()).size(), 1u);
  EXPECT_NE(read_file(previous()).find(std::string(kLimit, 'x')), std::string::npos);
  EXPECT_EQ(messages(), std::vector<std::string>{"fourth"});
}

TEST_F(FileLogTest, SizeCountsWhatTheLoggerWrote) {
  // A line that fills the file to the limit exactly, then one more line: the logger's own
  // count, not the file system, decides.
  file_log::info("app_lib", "{}", std::string(kLimit - kAppLibOverhead, 'a'));
  EXPECT_FALSE(std::filesystem::exists(previous()));
  file_log::info("app_lib", "b");
  EXPECT_TRUE(std::filesystem::exists(previous()));
  EXPECT_EQ(messages(), std::vector<std::string>{"b"});
}

TEST_F(FileLogTest, EightThreadsWriteWholeLinesOnly) {
  constexpr int kThreads = 8, kLines = 200;  // 4.8 MB: below the rotation limit
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines, so that interleaved writes would show.
      std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) file_log::info("app_lib", "{} {} {}", t, i, body);
    });
  }
  for (auto& th : threads) th.join();
  std::map<int, int> next;
  auto lines = messages();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& m : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(m.c_str(), "%d %d", &t, &i), 2) << m.substr(0, 40);
    ASSERT_EQ(m, fmt::format("{} {} {}", t, i, std::string(3000, static_cast<char>('a' + t))));
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
  }
}

// Write faults from the seam: what reaches the file, given what write(2) does.
struct WriteFault {
  const char* name;
  // Answers call n (from 0) with: -1 EINTR, -2 ENOSPC, 0 nothing written, k > 0 at most k bytes.
  std::vector<int> script;
  std::string kept;  // what of the first line's message and line feed the file holds
};

constexpr std::size_t kMessageAt = 24 + 1 + 5 + 1 + 9 + 1;

file_log::Syscalls scripted_write(std::vector<int> script) {
  auto sys = file_log::real_syscalls();
  auto calls = std::make_shared<std::size_t>(0);
  sys.write = [calls, script = std::move(script), real = sys.write](int fd, const void* d, std::size_t n) -> ssize_t {
    int step = *calls < script.size() ? script[(*calls)++] : 1 << 30;
    if (step == -1) return errno = EINTR, -1;
    if (step == -2) return errno = ENOSPC, -1;
    if (step == 0) return 0;
    return real(fd, d, std::min<std::size_t>(n, static_cast<std::size_t>(step)));
  };
  return sys;
}

TEST_F(FileLogTest, WriteIsRepeatedForTheRestAndRetriedOnInterrupt) {
  const WriteFault cases[] = {
      {"interrupted, then whole", {-1, -1, 1000}, "0123456789\n"},
      {"short writes", {15, 20, 3, 1000}, "0123456789\n"},
      {"interrupted between short writes", {30, -1, 4, -1, 1000}, "0123456789\n"},
      {"disk full halfway", {46, -2}, "01234"},
      {"no progress", {46, 0}, "01234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(current());
    file_log::init(tmp.path());
    file_log::set_syscalls(scripted_write(c.script));
    file_log::info("app_lib", "0123456789");
    file_log::info("app_lib", "next");  // later lines are still attempted
    file_log::set_syscalls(file_log::real_syscalls());

    std::string content = read_file(current());
    ASSERT_GE(content.size(), kMessageAt + c.kept.size());
    EXPECT_EQ(content.substr(kMessageAt, c.kept.size()), c.kept);
    std::string rest = content.substr(kMessageAt + c.kept.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex(R"(\S+ INFO  \[app_lib\] next\n)"))) << rest;
  }
}

TEST_F(FileLogTest, FailedWriteDoesNotCountTowardsTheSize) {
  // Were the lost bytes counted, the next line would rotate.
  prefill(kLimit - 2 * kAppLibOverhead);
  file_log::set_syscalls(scripted_write({-2}));
  file_log::info("app_lib", "");
  file_log::set_syscalls(file_log::real_syscalls());
  file_log::info("app_lib", "");
  file_log::info("app_lib", "");
  EXPECT_FALSE(std::filesystem::exists(previous()));
  EXPECT_EQ(std::filesystem::file_size(current()), kLimit);
}

TEST_F(FileLogTest, ThrowingWriterLeavesTheLoggerUnlockedAndDropsLaterLines) {
  file_log::info("app_lib", "before");
  auto sys = file_log::real_syscalls();
  sys.write = [](int, const void*, std::size_t) -> ssize_t { throw std::runtime_error("writer failed"); };
  file_log::set_syscalls(sys);
  file_log::info("app_lib", "throws");
  file_log::set_syscalls(file_log::real_syscalls());

  // Another thread gets the mutex (no deadlock) and its line is dropped.
  std::thread([] { file_log::warn("app_lib", "after"); }).join();
  file_log::flush();
  EXPECT_EQ(messages(), std::vector<std::string>{"before"});

  file_log::init(tmp.path());  // a fresh handle is trusted again
  file_log::info("app_lib", "reopened");
  EXPECT_EQ(messages(), (std::vector<std::string>{"before", "reopened"}));
}

TEST_F(FileLogTest, RotationThatCannotOpenTheFreshFileKeepsTheOldHandle) {
  prefill(kLimit);
  auto sys = file_log::real_syscalls();
  sys.open = [](const char*, int, mode_t) { return errno = EMFILE, -1; };
  file_log::set_syscalls(sys);
  file_log::info("app_lib", "to the renamed file");
  file_log::set_syscalls(file_log::real_syscalls());
  EXPECT_FALSE(std::filesystem::exists(current()));
  EXPECT_TRUE(read_file(previous()).ends_with("[app_lib] to the renamed file\n"));

  file_log::info("app_lib", "rotation tried again");
  EXPECT_EQ(messages(), std::vector<std::string>{"rotation tried again"});
}

TEST_F(FileLogTest, DirectoryThatCannotBeCreatedLeavesTheLoggerWithoutAFile) {
  write_file(tmp / "plain-file", "x");
  auto dir = tmp / "plain-file" / "logs";
  ::testing::internal::CaptureStderr();
  file_log::init(dir);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[file_log] cannot open log file in " + dir.string() + ": " +
                     std::make_error_code(std::errc::not_a_directory).message() + "\n");
  file_log::error("app_lib", "nowhere to go");  // dropped, no crash
  EXPECT_EQ(read_file(tmp / "plain-file"), "x");
}

TEST_F(FileLogTest, DeletedLogFileDoesNotStopTheProgram) {
  file_log::info("app_lib", "one");
  std::filesystem::remove(current());
  file_log::info("app_lib", "to the deleted file");
  EXPECT_FALSE(std::filesystem::exists(current()));
  file_log::init(tmp.path());
  file_log::info("app_lib", "two");
  EXPECT_EQ(messages(), std::vector<std::string>{"two"});
}

}  // namespace
