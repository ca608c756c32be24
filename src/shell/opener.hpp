// Opens a URL in the user's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// The variable by which the app turns JavaScriptCore's optimising compilers off in its own WebKit
// processes; the programs it starts for the user do not inherit it.
inline constexpr const char* kOptimisingJitVariable = "JSC_useDFGJIT";

// The desktop hands an address to whatever is registered for its scheme: a file: address opens a
// local file, others start arbitrary handlers. Web addresses (with a host) and mail addresses are
// opened; for anything else, its scheme in lower case ("" when it has none).
std::optional<std::string> refused_scheme(std::string_view url);

// Starts `xdg-open URL` (the URL its only argument, no shell) and does not wait for it; a refused
// address is logged with its scheme alone and fails without starting anything.
pelmo::Result<void> open_url(const std::string& url);

}  // namespace shell
