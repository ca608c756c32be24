// Opens a URL in the user's default handler.
#pragma once

#include <string>

#include "common/result.hpp"

namespace shell {

// Starts `xdg-open URL` (the URL its only argument, no shell) and does not wait for it.
pelmo::Result<void> open_url(const std::string& url);

}  // namespace shell
