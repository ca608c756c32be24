// One line each way over a stream socket: chunked reads decoded as UTF-8 with invalid sequences
// replaced, a bound on what one request may fill, and a deadline for the whole read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace helper_core {

inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::size_t kMaxRequestBytes = 262144;
inline constexpr int kIoTimeoutMs = 5000;

// Decodes a byte stream chunk by chunk; a sequence split between two chunks is kept whole.
class Utf8LossyDecoder {
 public:
  void feed(std::string_view bytes, std::string& out);
  // An unfinished sequence at the end of the stream becomes one replacement character.
  void finish(std::string& out);

 private:
  std::string pending_;
};

struct LineRead {
  std::string text;                  // what arrived, decoded
  std::optional<std::string> error;  // a read failure or the deadline, with its text
};

// Reads until the text holds a "\n", the peer ends the stream, the text grows past max_bytes,
// a read fails or timeout_ms have passed since the start.
LineRead read_line(int fd, std::size_t max_bytes, int timeout_ms);

// The text up to its first "\n" without that "\n" and a "\r" before it (all of it without one).
std::string_view first_line(std::string_view text);

// Writes everything; never raises SIGPIPE. The error text on failure.
std::optional<std::string> write_all(int fd, std::string_view data);

}  // namespace helper_core
