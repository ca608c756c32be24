// Keeps the window on the embedded interface: a navigation anywhere else (a link, a form, a script,
// a redirect, a new window) is refused, and a web page opens in the user's browser instead.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace shell::navigation {

// `origins` as shell::embedded_origins gives them; main thread.
void guard(WebKitWebView* view, std::vector<std::string> origins);

}  // namespace shell::navigation
