// Lines per second, one write(2) a line, for the file logger and for spdlog's
// basic_file_sink_mt flushing every line, in the same run and on the same disk.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "file_log/file_log.hpp"
#include "file_log/syscalls.hpp"

namespace {

std::filesystem::path g_dir;
std::shared_ptr<spdlog::logger> g_spdlog;

void make_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  g_dir = pattern;
}

void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// write(2) calls the file logger made, shown beside its lines: one each.
std::atomic<std::int64_t> g_writes{0};

void file_log_setup(const benchmark::State&) {
  make_dir();
  auto sys = file_log::real_syscalls();
  sys.write = [real = sys.write](int fd, const void* d, std::size_t n) {
    g_writes.fetch_add(1, std::memory_order_relaxed);
    return real(fd, d, n);
  };
  file_log::set_syscalls(sys);
  g_writes = 0;
  file_log::init(g_dir);
}

void spdlog_setup(const benchmark::State&) {
  make_dir();
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((g_dir / "spdlog.log").string(), true);
  g_spdlog = std::make_shared<spdlog::logger>("app_lib", sink);
  // The same line shape as the file logger's: UTC stamp, padded level, target, message.
  g_spdlog->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %-5!l [%n] %v", spdlog::pattern_time_type::utc);
  g_spdlog->flush_on(spdlog::level::trace);
}

void spdlog_teardown(const benchmark::State&) {
  g_spdlog.reset();
  remove_dir();
}

void file_log_teardown(const benchmark::State&) {
  file_log::set_syscalls(file_log::real_syscalls());
  remove_dir();
}

void BM_file_log(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) file_log::info("app_lib", "[bench] line {} of thread {}", ++i, state.thread_index());
  state.SetItemsProcessed(state.iterations());
  // Summed over the threads, then divided by all their lines.
  if (state.thread_index() == 0) {
    state.counters["writes_per_line"] =
        benchmark::Counter(static_cast<double>(g_writes.load()), benchmark::Counter::kAvgIterations);
  }
}

void BM_spdlog_basic_file_sink_mt(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) g_spdlog->info("[bench] line {} of thread {}", ++i, state.thread_index());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_file_log)->Setup(file_log_setup)->Teardown(file_log_teardown)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_spdlog_basic_file_sink_mt)
    ->Setup(spdlog_setup)
    ->Teardown(spdlog_teardown)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

}  // namespace
