#include "prompted.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "helper_core/framing.hpp"
#include "helper_core/protocol.hpp"
#include "ops.hpp"

namespace helper {

namespace {

// Standard input to its end, decoded as the daemon decodes a request; none past the bound.
std::optional<std::string> read_input(std::size_t max_bytes) {
  std::string text;
  helper_core::Utf8LossyDecoder decoder;
  char buf[helper_core::kReadChunk];
  for (std::size_t total = 0;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > max_bytes) return std::nullopt;
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(got)), text);
  }
  decoder.finish(text);
  return text;
}

}  // namespace

int write_hosts_from_input() {
  const auto text = read_input(helper_core::kMaxRequestBytes);
  if (!text) {
    std::cerr << "pelmo-helper: the domains could not be read\n";
    return 1;
  }
  std::vector<std::string> domains;
  for (std::size_t at = 0; at < text->size();) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    domains.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  const auto done = write_hosts(domains);
  if (!done.ok) {
    std::cerr << "pelmo-helper: " << done.error.value_or("hosts write failed") << '\n';
    return 1;
  }
  return 0;
}

}  // namespace helper
