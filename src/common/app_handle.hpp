// What the background threads may ask of the running application: emit an event to the page and
// operate the window "main". The shell fills it in (marshalling window work to the GTK main
// thread); tests fill it with recorders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo {

// A critical desktop notification for a warning the window may be unable to bring forward.
struct DesktopNotice {
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;  // key, label
  // The key of an action the user invoked (main thread); the window has been raised already.
  std::function<void(const std::string& action)> on_action;
};

struct AppHandle {
  // Delivers a native event ("system://…") to every listener of the page; returns false when the
  // event could not be handed over.
  std::function<bool(const std::string& event, const nlohmann::json& payload)> emit;

  // Window "main". Each query answers nullopt when the window does not exist or the query failed.
  std::function<bool()> has_main_window;
  std::function<std::optional<bool>()> is_minimized;
  std::function<std::optional<bool>()> is_focused;
  std::function<void()> unminimize;
  std::function<void()> show;
  std::function<void()> focus;

  // One notification per key: shown, or replacing the key's last one; withdrawn.
  std::function<void(const std::string& key, const DesktopNotice& notice)> notify;
  std::function<void(const std::string& key)> withdraw;
};

}  // namespace pelmo
