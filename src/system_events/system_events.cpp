#include "system_events/system_events.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "file_log/file_log.hpp"

namespace system_events {
namespace {

constexpr const char* target = "app_lib::system_events";

void emit(const pelmo::AppHandle& app, const char* event) {
  if (!app.emit) return;
  if (app.emit(event, nullptr))
    file_log::info(target, "[system_events] emitted {}", event);
  else
    file_log::warn(target, "[system_events] emit {} failed: {}", event, "the application did not take the event");
}

}  // namespace

const char* event_for(LockState& state, platform::PowerSignal signal) {
  switch (signal) {
    case platform::PowerSignal::sleep_starting:
      return "system://suspending";
    case platform::PowerSignal::sleep_ended:
      return "system://resumed";
    case platform::PowerSignal::locked:
      if (state.locked) return nullptr;
      state.locked = true;
      return "system://locked";
    case platform::PowerSignal::unlocked:
      if (!state.locked) return nullptr;
      state.locked = false;
      return "system://unlocked";
  }
  return nullptr;
}

pelmo::Result<platform::PowerWatch> listen(pelmo::AppHandle app) {
  platform::PowerWatchHooks hooks;
  // Only the watcher's thread touches the state. It starts from what the session says at start,
  // so that an app started while locked still reports the unlock.
  auto state = std::make_shared<LockState>();
  hooks.on_lock_known = [state](bool locked) { state->locked = locked; };
  hooks.on_signal = [app, state](platform::PowerSignal signal) {
    if (const char* event = event_for(*state, signal)) emit(app, event);
  };
  hooks.on_power_registration = [](bool ok) {
    if (ok)
      file_log::info(target, "[system_events] Linux sleep/wake (logind) listener started");
    else
      file_log::error(target, "[system_events] IORegisterForSystemPower failed");
  };
  hooks.on_started = [] { file_log::info(target, "[system_events] Linux lock/unlock listener started"); };
  hooks.on_no_bus = [] { file_log::error(target, "[system_events] distributed notification center is null"); };
  return platform::watch_power(std::move(hooks));
}

pelmo::Result<void> start_listener(pelmo::AppHandle app) {
  static std::mutex mutex;
  static std::optional<platform::PowerWatch> listener;  // lives as long as the process
  std::lock_guard lock(mutex);
  if (listener) return {};
  auto started = listen(std::move(app));
  if (!started) return pelmo::fail("failed to spawn thread: " + started.error());
  listener = std::move(started.value());
  return {};
}

}  // namespace system_events
