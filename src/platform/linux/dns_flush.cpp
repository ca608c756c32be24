#include "platform/dns_flush.hpp"

#include "platform/process.hpp"

namespace platform {

void flush_dns_cache() {
  (void)run({"resolvectl", "flush-caches"}, {.quiet = true});
  (void)run({"nscd", "-i", "hosts"}, {.quiet = true});
}

}  // namespace platform
