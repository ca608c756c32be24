// Ping round trips through the real helper socket (goal: more than 5,000 a second) and
// compose_hosts on a 100,000-line hosts file with 1,000 blocked domains (goal: under 20 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>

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

void BM_ComposeHosts(benchmark::State& state) {
  std::string hosts;
  for (int i = 0; i < 100000; ++i) {
    hosts += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
             std::to_string(i % 256) + "  host" + std::to_string(i) + ".corp.example  # entry\n";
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
