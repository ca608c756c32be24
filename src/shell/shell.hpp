// The desktop shell's entry: builds the single-instance guard, the facilities, window "main" with
// the embedded interface and the tray, calls the setup once and runs the GTK event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.hpp"
#include "common/result.hpp"

namespace shell {

// Runs one native command on the command thread: none when the name is not in the table. Its
// answer keeps the order of its fields.
using CommandTable = std::function<std::optional<pelmo::Result<nlohmann::ordered_json>>(const std::string& name,
                                                                                        const nlohmann::json& args)>;

struct Options {
  std::vector<std::string> argv;
  // In the running instance when a second launch hands over (main thread).
  std::function<void(const std::vector<std::string>& argv, const std::string& cwd)> on_second_launch;
  // Once, on the main thread, after the window exists; an error stops start-up.
  std::function<pelmo::Result<void>(const pelmo::AppHandle&)> setup;
  CommandTable commands;
};

// The process exit status when start-up fails; once the event loop has run, the process ends
// here when the loop does.
int run(Options options);

// Emits events and operates window "main" from any thread.
pelmo::AppHandle app_handle();

// Replaces the process with a fresh start of the installed program (as found at start-up) with the
// same arguments; the new process takes the guard over. Returns only on failure.
pelmo::Result<void> restart();

}  // namespace shell
