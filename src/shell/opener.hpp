// Opens a URL in the user's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// The JavaScriptCore settings the app gives its own WebKit processes through the environment; the
// programs it starts for the user do not inherit them.
struct JavaScriptSetting {
  const char* variable;
  const char* value;
};
inline constexpr JavaScriptSetting kJavaScriptSettings[] = {
    // No JIT: the page's script runs in the interpreter.
    {"JSC_useJIT", "false"},
    // One marking thread: the collector otherwise starts a helper per core for each collection
    // of a heap of a few megabytes, and they end again after some seconds of rest.
    {"JSC_numberOfGCMarkers", "1"},
};

// The desktop hands an address to whatever is registered for its scheme: a file: address opens a
// local file, others start arbitrary handlers. Web addresses (with a host) and mail addresses are
// opened; for anything else, its scheme in lower case ("" when it has none).
std::optional<std::string> refused_scheme(std::string_view url);

// Starts `xdg-open URL` (the URL its only argument, no shell) and does not wait for it; a refused
// address is logged with its scheme alone and fails without starting anything.
pelmo::Result<void> open_url(const std::string& url);

}  // namespace shell
