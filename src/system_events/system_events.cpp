#include "system_events/system_events.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "common/time.hpp"
#include "file_log/file_log.hpp"

namespace system_events {
namespace {

constexpr const char* target = "app_lib::system_events";

// 0 while unlocked. Written by the listener's thread, read by the command thread.
std::atomic<std::uint64_t> g_locked_since_ms{0};

void follow_lock(bool locked) {
  if (!locked)
    g_locked_since_ms.store(0);
  else if (g_locked_since_ms.load() == 0)
    g_locked_since_ms.store(pelmo::now_ms());
}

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
  hooks.on_lock_known = [state](bool locked) {
    state->locked = locked;
    follow_lock(locked);
  };
  hooks.on_signal = [app = std::move(app), state](platform::PowerSignal signal) {
    const char* event = event_for(*state, signal);
    if (!event) return;
    follow_lock(state->locked);
    emit(app, event);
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

std::optional<std::uint64_t> locked_since_ms() {
  std::uint64_t since = g_locked_since_ms.load();
  if (since == 0) return std::nullopt;
  return since;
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
