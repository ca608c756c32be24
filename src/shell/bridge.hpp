// The page's side of the native surface: window.__PELMO__ {invoke, listen, settings}, for the
// embedded interface alone. Calls arrive as script messages answered through WebKit's reply
// object, exactly once each; events are evaluated in the page, held back while no page of the
// embedded interface is loaded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "common/result.hpp"

namespace shell::bridge {

// Answers one call; callable once from any thread. Dropping it unanswered answers with an error.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void operator()(const pelmo::Result<nlohmann::json>& result) const;
  void operator()(const pelmo::Result<nlohmann::ordered_json>& result) const;
  void operator()(const pelmo::Error& error) const;

 private:
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(const std::string& name, const nlohmann::json& args, Reply)>;

// The largest message the page may post.
inline constexpr std::size_t kMaxMessageBytes = 32u << 20;

// The script that defines window.__PELMO__ before the page's own scripts run.
std::string bridge_script(const nlohmann::json& settings);

// Registers the message handler and the scripts on the manager for the documents of `origins`
// (shell::embedded_origins); `handler` runs on the main thread.
void install(WebKitUserContentManager* manager, const nlohmann::json& settings, std::vector<std::string> origins,
             Handler handler);

// Follows the view's loads: events wait until a page has finished loading.
void attach(WebKitWebView* view);

// Delivers an event to every listener of the page; callable from any thread.
bool emit(const std::string& event, const nlohmann::json& payload);

// Parses a posted message: {"cmd": text, "args": object or absent}.
pelmo::Result<std::pair<std::string, nlohmann::json>> parse_message(std::string_view text);

}  // namespace shell::bridge
