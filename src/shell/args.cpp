#include "shell/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace shell {

std::string unknown_command(std::string_view name) {
  return fmt::format("unknown command \"{}\"", name.substr(0, 200));
}

pelmo::Result<void> Args::check_object() const {
  if (args_.is_null() || args_.is_object()) return {};
  return pelmo::fail(fmt::format("invalid arguments for command {}: expected an object", command_));
}

const nlohmann::json* Args::find(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  return it == args_.end() ? nullptr : &*it;
}

pelmo::Error Args::missing(std::string_view name) const {
  return pelmo::fail(fmt::format("invalid args `{}` for command `{}`: missing required key {}", name, command_, name));
}

pelmo::Error Args::invalid(std::string_view name, std::string_view expected) const {
  return pelmo::fail(fmt::format("invalid args `{}` for command `{}`: expected {}", name, command_, expected));
}

pelmo::Result<std::string> Args::text(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  if (!v->is_string()) return invalid(name, "a string");
  return v->get<std::string>();
}

pelmo::Result<bool> Args::boolean(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  if (!v->is_boolean()) return invalid(name, "a boolean");
  return v->get<bool>();
}

pelmo::Result<std::uint64_t> Args::unsigned_int(std::string_view name, std::uint64_t max) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  std::string expected =
      max == UINT64_MAX ? "a non-negative whole number" : fmt::format("a whole number from 0 to {}", max);
  std::uint64_t out = 0;
  if (v->is_number_unsigned()) {
    out = v->get<std::uint64_t>();
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    // 2^64 is the first double past the range.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return invalid(name, expected);
    out = static_cast<std::uint64_t>(d);
  } else {
    return invalid(name, expected);  // negative, or not a number
  }
  if (out > max) return invalid(name, expected);
  return out;
}

pelmo::Result<std::int64_t> Args::signed_int(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  const char* expected = "a whole number";
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return invalid(name, expected);
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return invalid(name, expected);
    return static_cast<std::int64_t>(d);
  }
  return invalid(name, expected);
}

pelmo::Result<std::vector<std::string>> Args::text_list(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  if (!v->is_array()) return invalid(name, "a list of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return invalid(name, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

pelmo::Result<nlohmann::json> Args::object(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return missing(name);
  if (!v->is_object()) return invalid(name, "an object");
  return *v;
}

pelmo::Result<std::optional<std::string>> Args::optional_text(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid(name, "a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

pelmo::Result<std::optional<std::uint64_t>> Args::optional_unsigned_int(std::string_view name) const {
  const auto* v = find(name);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto r = unsigned_int(name);
  if (!r) return invalid(name, "a non-negative whole number or null");
  return std::optional<std::uint64_t>(*r);
}

}  // namespace shell
