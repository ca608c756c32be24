// Any hosts file and any domains: the result ends in exactly one newline, carries only usable
// names, and reads back every one of them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/text.hpp"

using namespace helper_core;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string hosts = in.ConsumeRandomLengthString(8192);
  std::vector<std::string> domains;
  while (in.remaining_bytes() > 0 && domains.size() < 64) {
    // Domains arrive as JSON texts, so always valid UTF-8.
    std::string d;
    Utf8LossyDecoder decoder;
    decoder.feed(in.ConsumeRandomLengthString(128), d);
    decoder.finish(d);
    domains.push_back(std::move(d));
  }

  const std::string out = compose_hosts(hosts, domains);
  check(!out.empty() && out.back() == '\n');
  check(out == "\n" || (out[out.size() - 2] != '\n' && out[out.size() - 2] != '\r'));

  const std::vector<std::string> read = block_domains(out);
  for (const auto& raw : domains) {
    auto d = normalise_domain(raw);
    if (!d) continue;
    check(!has_white_space(*d) && !has_control(*d) && d->find('.') != std::string::npos);
    std::string_view name = *d;
    if (name.starts_with("www.")) name.remove_prefix(4);
    check(std::find(read.begin(), read.end(), name) != read.end());
  }
  return 0;
}
