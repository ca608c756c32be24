// Running an external program from an argument vector (never a shell string built from input).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

struct ExitStatus {
  std::optional<int> code;  // none: ended by a signal
  bool success() const { return code == 0; }
};

// "Some(n)" for an exit code, "None" for a signal.
std::string exit_text(const ExitStatus& status);

struct RunOptions {
  bool capture_stdout = false;                      // else standard output is inherited
  bool quiet = false;                               // standard output and error to /dev/null
  std::optional<std::string> input = std::nullopt;  // the program's standard input, else /dev/null
};

struct RunResult {
  ExitStatus status;
  std::string out;
};

// argv[0] is looked up in PATH. Fails with the system's error text when the program cannot be
// started.
pelmo::Result<RunResult> run(const std::vector<std::string>& argv, RunOptions options = {});

// "kill -9 {pid}": the system's error text when kill cannot be started,
// "kill failed (exit Some(n))" / "(exit None)" when it does not succeed.
pelmo::Result<void> kill9(std::uint64_t pid);

}  // namespace platform
