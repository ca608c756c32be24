// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus): for the warnings that cannot wait when the window cannot come forward.
// Where no service answers, every call fails with "unavailable" and nothing else happens.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/app_handle.hpp"
#include "common/result.hpp"
#include "shell/plugins.hpp"

namespace shell::notifications {

enum class Urgency { Low, Normal, Critical };

struct Action {
  std::string key;    // what the handler is told
  std::string label;  // what the user reads
};

struct Notice {
  std::string title;
  std::string body;
  Urgency urgency = Urgency::Normal;
  std::vector<Action> actions;
  std::uint32_t replaces_id = 0;  // 0: a new notification
};

// What became of a shown notification; both run on the main thread. An invoked action first
// raises window "main" (with the activation token the service handed over, where it did).
struct Handlers {
  std::function<void(const std::string& action)> on_action;
  // The service's reason: 1 expired, 2 dismissed by the user, 4 other. Not called after close().
  std::function<void(std::uint32_t reason)> on_closed;
};

// Main thread. `done` gets the notification's id.
void show(const Notice& notice, Handlers handlers, std::function<void(pelmo::Result<std::uint32_t>)> done);
void close(std::uint32_t id, std::function<void(pelmo::Result<void>)> done);

// For the native side, from any thread: one notification per key, replaced by the next one
// shown under that key, until withdrawn. Failures are dropped: the caller retries on its cycle.
void show_keyed(const std::string& key, const pelmo::DesktopNotice& notice);
void withdraw_keyed(const std::string& key);

// Shows a notification of the page's (main thread): its action and its closing reach the page as
// "shell://notification-action" and "shell://notification-closed".
void show_for_page(const Notice& notice, std::function<void(pelmo::Result<std::uint32_t>)> done);
// Closes what the page showed (main thread): for a page that went, whose answers nobody would take.
void withdraw_page_notices();

// "plugin:notifications|show" and "plugin:notifications|close".
const plugins::Table& commands();

}  // namespace shell::notifications
