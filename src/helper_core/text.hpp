// Unicode-aware text helpers for domains and hosts lines (input is valid UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helper_core {

// Without surrounding Unicode white space.
std::string_view trim(std::string_view s);
bool has_white_space(std::string_view s);
// Control characters (C0, DEL and C1).
bool has_control(std::string_view s);
// The words between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s);
// Full Unicode lower-case mapping; none when the text is not valid UTF-8.
std::optional<std::string> to_lower(std::string_view s);

}  // namespace helper_core
