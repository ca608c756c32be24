// Ping round trips through the real helper socket (goal: more than 5,000 a second), the same while
// another account floods the socket (p95 at most 50 ms), and compose_hosts on a 100,000-line hosts
// file with 1,000 blocked domains (goal: under 20 ms).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "helper_client/helper_client.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_fixture.hpp"

namespace {

void BM_PingRoundTrip(benchmark::State& state) {
  fixture::Helper helper;
  ::setenv("PELMO_HELPER_SOCKET", helper.socket.c_str(), 1);
  for (auto _ : state) {
    auto answer = helper_client::try_send(helper_core::Ping{});
    if (!answer || !answer->ok) state.SkipWithError("helper did not answer");
  }
  state.SetItemsProcessed(state.iterations());
  ::unsetenv("PELMO_HELPER_SOCKET");
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->MinTime(2.0);

// The employee's pings while another account knocks as fast as it can: the peer check refuses
// that account at once and logs a few lines a minute of it, so the employee's answers stay quick
// (goal: p95 at most 50 ms). Two accounts need root, and a stand-in login record a mount namespace.
void BM_PingDuringAFlood(benchmark::State& state) {
  if (::getuid() != 0 || !fixture::Helper::namespaces_work()) {
    state.SkipWithError("needs root and mount namespaces to play two accounts");
    return;
  }
  constexpr uid_t kEmployee = 4242, kOther = 4243;
  constexpr int kPings = 2000;
  fixture::Helper helper("", fixture::Helper::console_user_is(kEmployee));
  ::setenv("PELMO_HELPER_SOCKET", helper.socket.c_str(), 1);
  const pid_t flood = ::fork();
  if (flood == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setuid(kOther) != 0) ::_exit(3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) (void)fixture::can_connect(helper.socket);
    ::_exit(0);
  }
  for (auto _ : state) {
    int report[2];
    if (::pipe(report) != 0) return state.SkipWithError("pipe");
    const pid_t employee = ::fork();
    if (employee == 0) {
      if (::setuid(kEmployee) != 0) ::_exit(3);
      std::vector<double> ms;
      for (int i = 0; i < kPings; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = helper_client::try_send(helper_core::Ping{});
        if (!answer || !answer->ok) ::_exit(4);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(ms.begin(), ms.end());
      const double p95 = ms[ms.size() * 95 / 100];
      (void)!::write(report[1], &p95, sizeof p95);
      ::_exit(0);
    }
    ::close(report[1]);
    double p95 = -1;
    const bool got = ::read(report[0], &p95, sizeof p95) == static_cast<ssize_t>(sizeof p95);
    ::close(report[0]);
    int status = 0;
    ::waitpid(employee, &status, 0);
    if (!got) {
      state.SkipWithError("the employee's pings were not answered");
      break;
    }
    state.counters["p95_ms"] = p95;
  }
  ::kill(flood, SIGKILL);
  ::waitpid(flood, nullptr, 0);
  ::unsetenv("PELMO_HELPER_SOCKET");
}
BENCHMARK(BM_PingDuringAFlood)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ComposeHosts(benchmark::State& state) {
  std::string hosts;
  for (int i = 0; i < 100000; ++i) {
    hosts += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
             "  host" + std::to_string(i) + ".corp.example  # entry\n";
  }
  std::vector<std::string> domains;
  for (int i = 0; i < 1000; ++i) domains.push_back("https://www.Blocked" + std::to_string(i) + ".com/");
  hosts = helper_core::compose_hosts(hosts, domains);  // the old block is in the file, as in use
  for (auto _ : state) benchmark::DoNotOptimize(helper_core::compose_hosts(hosts, domains));
  state.SetLabel(std::to_string(hosts.size() / 1024) + " KiB in");
}
BENCHMARK(BM_ComposeHosts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
