// Reading a command's named arguments before its body runs. Every failure names the argument and
// the command; arguments a command does not name are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace shell {

class Args {
 public:
  // `args` is the page's argument value: an object, or null/absent for none.
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // Not an object (and not null): the call fails before any argument is read.
  pelmo::Result<void> check_object() const;
  const nlohmann::json& raw() const { return args_; }

  pelmo::Result<std::string> text(std::string_view name) const;
  pelmo::Result<bool> boolean(std::string_view name) const;
  pelmo::Result<std::uint64_t> unsigned_int(std::string_view name, std::uint64_t max = UINT64_MAX) const;
  pelmo::Result<std::int64_t> signed_int(std::string_view name) const;
  pelmo::Result<std::vector<std::string>> text_list(std::string_view name) const;
  pelmo::Result<nlohmann::json> object(std::string_view name) const;
  // Missing or null read as none.
  pelmo::Result<std::optional<std::string>> optional_text(std::string_view name) const;
  pelmo::Result<std::optional<std::uint64_t>> optional_unsigned_int(std::string_view name) const;

 private:
  const nlohmann::json* find(std::string_view name) const;
  pelmo::Error missing(std::string_view name) const;
  pelmo::Error invalid(std::string_view name, std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// The answer to a name that no table knows.
std::string unknown_command(std::string_view name);

}  // namespace shell
