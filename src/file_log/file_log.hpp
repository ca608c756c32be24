// The process-wide file logger: one plain-text file in the log directory, one previous
// generation, a level filter by target, one write(2) per line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace file_log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Installs the logger and opens "pelmo-desktop.log" in the directory (none: no file).
void init(const std::optional<std::filesystem::path>& log_dir);

// Whether a record of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one record (filtered, line breaks folded to spaces).
void log(Level level, std::string_view target, std::string_view message) noexcept;

// Nothing is buffered; takes and releases the mutex only.
void flush();

// The "append_log" command: level text mapped, message cut to its first 2000 characters.
void append_from_renderer(std::string_view level_text, std::string_view message);

template <class... A>
void write(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  fmt::memory_buffer message;  // on the stack for the usual short line
  fmt::format_to(std::back_inserter(message), f, std::forward<A>(args)...);
  log(level, target, std::string_view(message.data(), message.size()));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Debug, target, f, std::forward<A>(args)...);
}

}  // namespace file_log
