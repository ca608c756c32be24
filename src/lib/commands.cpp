#include "lib/commands.hpp"

#include <functional>
#include <map>

#include "agent_id/agent_id.hpp"
#include "auto_clockout/auto_clockout.hpp"
#include "file_log/file_log.hpp"
#include "helper_client/helper_client.hpp"
#include "hosts/hosts.hpp"
#include "macos_input/macos_input.hpp"
#include "monitoring/monitoring.hpp"
#include "shell/args.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "system_events/system_events.hpp"

namespace pelmo {
namespace {

using nlohmann::json;
using shell::Args;
using Command = std::function<Result<Answer>(const Args&)>;

// Commands that answer null.
Result<Answer> null_of(const Result<void>& r) {
  if (!r) return fail(r.error());
  return Answer(nullptr);
}

template <class T>
Result<Answer> json_of(Result<T> r) {
  if (!r) return fail(r.error());
  return Answer(std::move(*r));
}

// Reads one argument or leaves the command with its error.
#define ARG(var, expr)                        \
  auto var##_r = (expr);                      \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)  // NOLINT(bugprone-macro-parentheses): var is the name declared

// A command that hands one boolean or unsigned argument to a setter and answers null.
Command setter(const char* arg, void (*fn)(bool)) {
  return [arg, fn](const Args& a) -> Result<Answer> {
    ARG(v, a.boolean(arg));
    fn(v);
    return Answer(nullptr);
  };
}
Command setter(const char* arg, void (*fn)(std::uint64_t)) {
  return [arg, fn](const Args& a) -> Result<Answer> {
    ARG(v, a.unsigned_int(arg));
    fn(v);
    return Answer(nullptr);
  };
}

const std::map<std::string, Command, std::less<>>& table() {
  static const std::map<std::string, Command, std::less<>> t = {
      {"append_log",
       [](const Args& a) -> Result<Answer> {
         ARG(level, a.text("level"));
         ARG(message, a.text("message"));
         file_log::append_from_renderer(level, message);
         return Answer(nullptr);
       }},
      {"get_agent_id", [](const Args&) -> Result<Answer> { return Answer(agent_id::get_agent_id()); }},
      {"get_idle_time", [](const Args&) -> Result<Answer> { return Answer(macos_input::get_idle_time()); }},
      {"get_idle_state", [](const Args&) -> Result<Answer> { return macos_input::get_idle_state(); }},
      {"capture_screenshot", [](const Args&) { return json_of(monitoring::capture_screenshot()); }},
      {"screen_fingerprint", [](const Args&) { return json_of(monitoring::screen_fingerprint()); }},
      {"screenshot_thumbnail",
       [](const Args& a) -> Result<Answer> {
         ARG(image, a.text("image"));
         ARG(width, a.unsigned_int("width"));
         return json_of(monitoring::screenshot_thumbnail(image, width));
       }},
      {"has_screen_recording_permission",
       [](const Args& a) -> Result<Answer> {
         ARG(prompt, a.boolean("prompt"));
         return Answer(monitoring::has_screen_recording_permission(prompt));
       }},
      {"get_active_window_info", [](const Args&) { return json_of(monitoring::get_active_window_info()); }},
      {"set_auth_context",
       [](const Args& a) -> Result<Answer> {
         ARG(api_base, a.text("apiBase"));
         ARG(access_token, a.text("accessToken"));
         ARG(refresh_token, a.text("refreshToken"));
         ARG(tenant_id, a.text("tenantId"));
         ARG(app_version, a.text("appVersion"));
         auto_clockout::set_auth_context({std::move(api_base), std::move(access_token), std::move(refresh_token),
                                          std::move(tenant_id), std::move(app_version)});
         return Answer(nullptr);
       }},
      {"set_active_task",
       [](const Args& a) -> Result<Answer> {
         ARG(task, a.optional_text("taskId"));
         auto_clockout::set_active_task(std::move(task));
         return Answer(nullptr);
       }},
      {"set_inactive_tracking",
       [](const Args& a) -> Result<Answer> {
         ARG(enabled, a.boolean("enabled"));
         ARG(keepalive, a.optional_unsigned_int("keepaliveSecs"));
         auto_clockout::set_inactive_tracking(enabled, keepalive);
         return Answer(nullptr);
       }},
      {"set_clock_status", setter("clocked", auto_clockout::set_clock_status)},
      {"set_idle_threshold", setter("seconds", auto_clockout::set_idle_threshold)},
      {"set_idle_clockout_enabled", setter("enabled", auto_clockout::set_idle_clockout_enabled)},
      {"set_session_foreign", setter("foreign", auto_clockout::set_session_foreign)},
      {"suppress_auto_clockout", setter("ms", auto_clockout::suppress_auto_clockout)},
      {"confirm_presence",
       [](const Args&) -> Result<Answer> {
         auto_clockout::confirm_presence();
         return Answer(nullptr);
       }},
      // What a page that starts later must know of the presence decisions already under way.
      {"get_presence_state",
       [](const Args&) -> Result<Answer> {
         auto locked_at = system_events::locked_since_ms();
         auto presence_at = auto_clockout::presence_confirmed_at();
         Answer out = Answer::object();
         out["locked"] = locked_at.has_value();
         out["lockedAt"] = locked_at ? Answer(*locked_at) : Answer(nullptr);
         out["presenceConfirmedAt"] = presence_at ? Answer(*presence_at) : Answer(nullptr);
         return out;
       }},
      {"read_hosts_block", [](const Args&) { return json_of(hosts::read_hosts_block()); }},
      {"write_hosts_block",
       [](const Args& a) -> Result<Answer> {
         ARG(domains, a.text_list("domains"));
         return null_of(hosts::write_hosts_block(domains));
       }},
      {"terminate_process",
       [](const Args& a) -> Result<Answer> {
         ARG(pid, a.unsigned_int("pid", UINT32_MAX));
         return null_of(helper_client::terminate_process(static_cast<std::uint32_t>(pid)));
       }},
      {"privileged_helper_status",
       [](const Args&) -> Result<Answer> { return Answer(helper_client::privileged_helper_status()); }},
      {"install_privileged_helper",
       [](const Args&) {
         auto installed = helper_client::install_privileged_helper();
         // The interface asks for the install on its own and keeps the answer to itself.
         if (!installed) file_log::warn("app_lib", "[helper] install failed: {}", installed.error());
         return null_of(installed);
       }},
      {"bring_to_front",
       [](const Args&) -> Result<Answer> {
         bring_to_front();
         return Answer(nullptr);
       }},
      {"open_external_url",
       [](const Args& a) -> Result<Answer> {
         ARG(url, a.text("url"));
         return null_of(open_external_url(url));
       }},
      {"update_tray_tooltip",
       [](const Args& a) -> Result<Answer> {
         ARG(text, a.text("text"));
         update_tray_tooltip(text);
         return Answer(nullptr);
       }},
      {"restart_app", [](const Args&) { return null_of(restart_app()); }},
  };
  return t;
}

}  // namespace

std::optional<Result<Answer>> dispatch_command(const std::string& name, const json& args) {
  auto it = table().find(name);
  if (it == table().end()) return std::nullopt;
  Args a(name, args);
  if (auto ok = a.check_object(); !ok) return Result<Answer>(fail(ok.error()));
  return it->second(a);
}

void bring_to_front() {
  if (!shell::window::exists()) return;
  shell::window::unminimize();
  shell::window::show();
  shell::window::center();
  shell::window::focus();
  shell::window::request_attention(/*critical=*/true);
}

void focus_running_instance() {
  if (!shell::window::exists()) return;
  shell::window::unminimize();
  shell::window::show();
  shell::window::focus();
  shell::window::request_attention(/*critical=*/false);
}

Result<void> open_external_url(const std::string& url) { return shell::open_url(url); }

void update_tray_tooltip(const std::string& text) {
  file_log::debug("app_lib", "Tray: {}", text);
  shell::tray::set_tooltip(text);
}

Result<void> restart_app() { return shell::restart(); }

}  // namespace pelmo
