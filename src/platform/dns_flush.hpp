// Making the resolver forget cached answers after the hosts file changed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The flush as fixed shell text, for scripts that run it with other rights (no input inside).
inline constexpr std::string_view kDnsFlushShell =
    "resolvectl flush-caches >/dev/null 2>&1; nscd -i hosts >/dev/null 2>&1";

// Runs the same commands directly; missing tools and failures are ignored.
void flush_dns_cache();

}  // namespace platform
