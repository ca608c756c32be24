// Any hosts file, as "read_hosts_block" reads it: the answer is sorted, unique, valid text for the
// page, holds only names that stand in the managed block, and composing the file anew with them
// keeps every one.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "harness.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/text.hpp"
#include "hosts/hosts.hpp"

namespace {

using fuzz::check;

const std::string &hosts_file() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / ("pelmo-fuzz-hosts-" + std::to_string(::getpid()));
    ::setenv("PELMO_HOSTS_FILE", p.c_str(), 1);
    return p.string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  {
    std::ofstream out(hosts_file(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(size));
  }
  auto read = hosts::read_hosts_block();
  check(read.ok());
  const std::vector<std::string> &domains = *read;

  check(std::is_sorted(domains.begin(), domains.end()));
  check(std::adjacent_find(domains.begin(), domains.end()) == domains.end());
  (void)nlohmann::json(domains).dump();  // throws on text that is not UTF-8
  const bool raw_is_text = fuzz::is_text(text);
  for (const auto &d : domains) {
    check(!d.empty() && !helper_core::has_white_space(d));
    if (raw_is_text) check(text.find(d) != std::string_view::npos);
  }

  // The helper recomposes from the same text: every name read that cleaning keeps stays blocked.
  const std::string composed = helper_core::compose_hosts(text, domains);
  const auto back = helper_core::block_domains(composed);
  for (const auto &d : domains) {
    auto clean = helper_core::normalise_domain(d);
    if (!clean) continue;
    std::string_view name = *clean;
    if (name.starts_with("www.")) name.remove_prefix(4);
    check(std::binary_search(back.begin(), back.end(), name));
  }
  return 0;
}
