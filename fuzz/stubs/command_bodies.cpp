#include "stubs/command_bodies.hpp"

#include "agent_id/agent_id.hpp"
#include "auto_clockout/auto_clockout.hpp"
#include "file_log/file_log.hpp"
#include "helper_client/helper_client.hpp"
#include "hosts/hosts.hpp"
#include "macos_input/macos_input.hpp"
#include "monitoring/monitoring.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "system_events/system_events.hpp"

using nlohmann::json;

namespace command_bodies {
namespace {

std::optional<Ran> g_last;

// A second body in one call would mean a command ran another's.
void ran(std::string body, json values = json::object()) {
  if (g_last) std::abort();
  g_last = Ran{std::move(body), std::move(values)};
}

}  // namespace

const std::optional<Ran> &last() { return g_last; }
void clear() { g_last.reset(); }

}  // namespace command_bodies

using command_bodies::ran;

namespace file_log {
bool enabled(Level, std::string_view) { return false; }
void log(Level, std::string_view, std::string_view) noexcept {}
void append_from_renderer(std::string_view level, std::string_view message) {
  ran("append_log", {{"level", std::string(level)}, {"message", std::string(message)}});
}
}  // namespace file_log

namespace agent_id {
std::string get_agent_id() {
  ran("get_agent_id");
  return "00000000-0000-4000-8000-000000000000";
}
}  // namespace agent_id

namespace macos_input {
std::uint64_t get_idle_time() {
  ran("get_idle_time");
  return 0;
}
nlohmann::ordered_json get_idle_state() {
  ran("get_idle_state");
  return nlohmann::ordered_json::object();
}
}  // namespace macos_input

namespace monitoring {
pelmo::Result<std::string> capture_screenshot() {
  ran("capture_screenshot");
  return std::string();
}
pelmo::Result<std::string> screenshot_thumbnail(const std::string &base64_jpeg, std::uint64_t width) {
  ran("screenshot_thumbnail", {{"image", base64_jpeg}, {"width", width}});
  return std::string();
}
pelmo::Result<std::string> screen_fingerprint() {
  ran("screen_fingerprint");
  return std::string("0000000000000000");
}
bool has_screen_recording_permission(bool prompt) {
  ran("has_screen_recording_permission", {{"prompt", prompt}});
  return true;
}
pelmo::Result<nlohmann::ordered_json> get_active_window_info() {
  ran("get_active_window_info");
  return nlohmann::ordered_json::object();
}
}  // namespace monitoring

namespace auto_clockout {
void set_auth_context(AuthContextInput in) {
  ran("set_auth_context", {{"apiBase", in.api_base},
                           {"accessToken", in.access_token},
                           {"refreshToken", in.refresh_token},
                           {"tenantId", in.tenant_id},
                           {"appVersion", in.app_version}});
}
void set_active_task(std::optional<std::string> task) {
  ran("set_active_task", {{"taskId", task ? json(*task) : json(nullptr)}});
}
void set_inactive_tracking(bool enabled, std::optional<std::uint64_t> keepalive) {
  ran("set_inactive_tracking", {{"enabled", enabled}, {"keepaliveSecs", keepalive ? json(*keepalive) : json(nullptr)}});
}
void set_clock_status(bool clocked) { ran("set_clock_status", {{"clocked", clocked}}); }
void set_idle_threshold(std::uint64_t seconds) { ran("set_idle_threshold", {{"seconds", seconds}}); }
void set_idle_clockout_enabled(bool enabled) { ran("set_idle_clockout_enabled", {{"enabled", enabled}}); }
void set_session_foreign(bool foreign) { ran("set_session_foreign", {{"foreign", foreign}}); }
void suppress_auto_clockout(std::uint64_t ms) { ran("suppress_auto_clockout", {{"ms", ms}}); }
void confirm_presence() { ran("confirm_presence"); }
// get_presence_state reads two values; this one stands for the command's body.
std::optional<std::uint64_t> presence_confirmed_at() {
  ran("get_presence_state");
  return std::nullopt;
}
}  // namespace auto_clockout

namespace system_events {
std::optional<std::uint64_t> locked_since_ms() { return std::nullopt; }
}  // namespace system_events

namespace hosts {
pelmo::Result<std::vector<std::string>> read_hosts_block() {
  ran("read_hosts_block");
  return std::vector<std::string>{};
}
pelmo::Result<void> write_hosts_block(const std::vector<std::string> &domains) {
  ran("write_hosts_block", {{"domains", domains}});
  return {};
}
}  // namespace hosts

namespace helper_client {
bool privileged_helper_status() {
  ran("privileged_helper_status");
  return true;
}
pelmo::Result<void> install_privileged_helper() {
  ran("install_privileged_helper");
  return {};
}
pelmo::Result<void> terminate_process(std::uint32_t pid) {
  ran("terminate_process", {{"pid", pid}});
  return {};
}
}  // namespace helper_client

namespace shell {
pelmo::Result<void> open_url(const std::string &url) {
  ran("open_external_url", {{"url", url}});
  return {};
}
pelmo::Result<void> restart() {
  ran("restart_app");
  return {};
}
namespace tray {
void set_tooltip(const std::string &text) { ran("update_tray_tooltip", {{"text", text}}); }
}  // namespace tray
namespace window {
// No window: bring_to_front stops at its first step.
bool exists() {
  ran("bring_to_front");
  return false;
}
void unminimize() { std::abort(); }
void show() { std::abort(); }
void center() { std::abort(); }
void focus() { std::abort(); }
void request_attention(bool) { std::abort(); }
}  // namespace window
}  // namespace shell
