#include "platform/console_user.hpp"

#include <systemd/sd-login.h>

namespace platform {

std::optional<uid_t> console_user() {
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
  return uid;
}

}  // namespace platform
