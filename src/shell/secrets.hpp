// Named secrets in the desktop's Secret Service (libsecret). Where no Secret Service answers,
// every call fails with "unavailable".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace shell::secrets {

// Each runs on the main thread and calls `done` there, once, within a few seconds.
void get(const std::string& name, std::function<void(pelmo::Result<std::optional<std::string>>)> done);
void set(const std::string& name, const std::string& value, std::function<void(pelmo::Result<void>)> done);
void remove(const std::string& name, std::function<void(pelmo::Result<void>)> done);

}  // namespace shell::secrets
