// Making the resolver forget cached answers after the hosts file changed.
#pragma once

namespace platform {

// "resolvectl flush-caches", then "nscd -i hosts"; missing tools and failures are ignored.
void flush_dns_cache();

}  // namespace platform
