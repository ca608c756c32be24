// CPU cost of the attendance watchdog and the window waker while nobody is clocked in.
// Goal: under 5 ms of CPU per hour for both threads together.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auto_clockout/watchdog.hpp"

namespace {

using namespace auto_clockout;
using std::chrono::microseconds;

constexpr int kCyclesPerHour = 3600 / 5;
// Real runs are time-lapsed: a 5 s period becomes 200 µs, so an hour lasts 144 ms.
constexpr microseconds kLapsedPeriod{200};
constexpr microseconds kLapsedHour{kLapsedPeriod * kCyclesPerHour};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pelmo::AppHandle quiet_app() {
  pelmo::AppHandle app;
  app.emit = [](const std::string&, const nlohmann::json&) { return true; };
  app.has_main_window = [] { return true; };
  return app;
}

// The decision work alone: an hour of both cycles in virtual time.
void BM_DecisionWorkPerHour(benchmark::State& state) {
  reset_guard_state();
  std::uint64_t mono = 1'000'000;
  Env env;
  env.mono_ms = [&] { return mono; };
  env.wall_ms = [&] { return mono + 1'797'000'000'000; };
  env.idle_seconds = [&] { return mono / 1000; };
  env.sleep_ms = [&](std::uint64_t ms) { mono += ms; };
  pelmo::AppHandle app = quiet_app();
  WatchdogFields fields = start_watchdog_fields();
  WakerFields woken;
  for (auto _ : state) {
    for (int i = 0; i < kCyclesPerHour; ++i) {
      watchdog_cycle(fields, env);
      waker_cycle(woken, env, app);
    }
  }
}
BENCHMARK(BM_DecisionWorkPerHour)->Unit(benchmark::kMicrosecond);

// Both thread loops as they run in the application, time-lapsed, over `hours` clocked-out hours;
// the figure is the CPU time of both threads per hour.
void BM_ClockedOutThreadsPerHour(benchmark::State& state) {
  reset_guard_state();
  const int hours = 5;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> cpu_ns{0};
    auto loop = [&](bool waker) {
      Env env = production_env(quiet_app());
      env.sleep_ms = [](std::uint64_t ms) { cycle_sleep(kLapsedPeriod * ms / 5000, kLapsedHour); };
      pelmo::AppHandle app = quiet_app();
      WatchdogFields fields = start_watchdog_fields();
      WakerFields woken;
      double start = thread_cpu_seconds();
      while (!stop) {
        if (waker)
          waker_cycle(woken, env, app);
        else
          watchdog_cycle(fields, env);
      }
      cpu_ns += static_cast<long>((thread_cpu_seconds() - start) * 1e9);
    };
    std::thread watchdog(loop, false), waker(loop, true);
    std::this_thread::sleep_for(kLapsedHour * hours);
    stop = true;
    watchdog.join();
    waker.join();
    double per_hour_ms = static_cast<double>(cpu_ns.load()) / 1e6 / hours;
    state.SetIterationTime(per_hour_ms / 1000);
    state.counters["cpu_ms_per_hour"] = per_hour_ms;
  }
}
BENCHMARK(BM_ClockedOutThreadsPerHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// For comparison: what two threads waking every period for nothing would cost per hour.
void BM_WakingEveryPeriodPerHour(benchmark::State& state) {
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    for (int i = 0; i < 2 * kCyclesPerHour; ++i) std::this_thread::sleep_for(kLapsedPeriod);
    double ms = (thread_cpu_seconds() - start) * 1000;
    state.SetIterationTime(ms / 1000);
    state.counters["cpu_ms_per_hour"] = ms;
  }
}
BENCHMARK(BM_WakingEveryPeriodPerHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
