// Any arguments the page can send to any of the 27 commands, through the program's own dispatch
// with the bodies replaced by recorders. The first byte picks the command (or an unknown name), the
// rest is the JSON argument value. A call runs its body exactly when every listed argument converts
// to its listed type, the body gets the values the page sent, and a refused call names the command
// and the argument.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/commands.hpp"
#include "stubs/command_bodies.hpp"

using nlohmann::json;

namespace {

using fuzz::check;

enum class Type { Text, Bool, Uint, Pid, OptionalText, OptionalUint, TextList };

struct Command {
  const char *name;
  std::vector<std::pair<const char *, Type>> args;
};

// The command table as the page sees it.
const std::vector<Command> kCommands = {
    {"append_log", {{"level", Type::Text}, {"message", Type::Text}}},
    {"get_agent_id", {}},
    {"get_idle_time", {}},
    {"get_idle_state", {}},
    {"capture_screenshot", {}},
    {"screen_fingerprint", {}},
    {"has_screen_recording_permission", {{"prompt", Type::Bool}}},
    {"get_active_window_info", {}},
    {"set_auth_context",
     {{"apiBase", Type::Text},
      {"accessToken", Type::Text},
      {"refreshToken", Type::Text},
      {"tenantId", Type::Text},
      {"appVersion", Type::Text}}},
    {"set_active_task", {{"taskId", Type::OptionalText}}},
    {"set_inactive_tracking", {{"enabled", Type::Bool}, {"keepaliveSecs", Type::OptionalUint}}},
    {"set_clock_status", {{"clocked", Type::Bool}}},
    {"set_idle_threshold", {{"seconds", Type::Uint}}},
    {"set_idle_clockout_enabled", {{"enabled", Type::Bool}}},
    {"set_session_foreign", {{"foreign", Type::Bool}}},
    {"suppress_auto_clockout", {{"ms", Type::Uint}}},
    {"confirm_presence", {}},
    {"get_presence_state", {}},
    {"read_hosts_block", {}},
    {"write_hosts_block", {{"domains", Type::TextList}}},
    {"terminate_process", {{"pid", Type::Pid}}},
    {"privileged_helper_status", {}},
    {"install_privileged_helper", {}},
    {"bring_to_front", {}},
    {"open_external_url", {{"url", Type::Text}}},
    {"update_tray_tooltip", {{"text", Type::Text}}},
    {"restart_app", {}},
    {"screenshot_thumbnail", {{"image", Type::Text}, {"width", Type::Uint}}},
};

std::optional<json> whole_number(const json &v, std::uint64_t max) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return std::nullopt;
    n = static_cast<std::uint64_t>(d);
  } else {
    return std::nullopt;  // negative, or not a number
  }
  if (n > max) return std::nullopt;
  return json(n);
}

// The value the body must get for one argument, or none when the call must be refused.
std::optional<json> converted(const json *v, Type type) {
  const bool absent = !v || v->is_null();
  switch (type) {
    case Type::Text:
      return !absent && v->is_string() ? std::optional<json>(*v) : std::nullopt;
    case Type::Bool:
      return !absent && v->is_boolean() ? std::optional<json>(*v) : std::nullopt;
    case Type::Uint:
      return absent ? std::nullopt : whole_number(*v, UINT64_MAX);
    case Type::Pid:
      return absent ? std::nullopt : whole_number(*v, UINT32_MAX);
    case Type::OptionalText:
      if (absent) return json(nullptr);
      return v->is_string() ? std::optional<json>(*v) : std::nullopt;
    case Type::OptionalUint:
      return absent ? json(nullptr) : whole_number(*v, UINT64_MAX);
    case Type::TextList:
      if (absent || !v->is_array()) return std::nullopt;
      for (const auto &item : *v)
        if (!item.is_string()) return std::nullopt;
      return *v;
  }
  return std::nullopt;
}

void check_call(const Command &command, const json &args) {
  command_bodies::clear();
  auto result = pelmo::dispatch_command(command.name, args);
  check(result.has_value());
  const auto &ran = command_bodies::last();

  if (!args.is_null() && !args.is_object()) {
    check(!result->ok() && !ran && result->error().find(command.name) != std::string::npos);
    return;
  }
  json expected = json::object();
  std::vector<std::string> refused;
  for (const auto &[name, type] : command.args) {
    auto it = args.is_object() ? args.find(name) : args.end();
    auto value = converted(it != args.end() ? &*it : nullptr, type);
    if (value)
      expected[name] = *value;
    else
      refused.emplace_back(name);
  }
  if (!refused.empty()) {
    check(!result->ok() && !ran);
    const std::string &error = result->error();
    check(error.find(command.name) != std::string::npos);
    bool names_one = false;
    for (const auto &name : refused) names_one = names_one || error.find("`" + name + "`") != std::string::npos;
    check(names_one);
    return;
  }
  // The recorded bodies never fail, so neither may the call.
  check(result->ok() && ran && ran->body == command.name && ran->values == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::size_t pick = data[0] % (kCommands.size() + 1);
  if (pick == kCommands.size()) {
    // Not a command: no body runs and the shell answers it as unknown.
    command_bodies::clear();
    const std::string name(rest.substr(0, rest.find('\0')));
    bool known = false;
    for (const auto &c : kCommands) known = known || name == c.name;
    check(pelmo::dispatch_command(name, json::object()).has_value() == known);
    if (!known) check(!command_bodies::last());
    return 0;
  }
  const json args = json::parse(rest, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  check_call(kCommands[pick], args);
  return 0;
}
