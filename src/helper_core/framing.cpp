#include "helper_core/framing.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace helper_core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the sequence a lead byte starts (0: never valid) and the range its second byte must
// fall in, which rules out overlong forms, surrogates and values past U+10FFFF.
struct Lead {
  int length;
  unsigned char lo, hi;
};
Lead lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

void Utf8LossyDecoder::feed(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    const Lead l = lead(c);
    if (l.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take the longest valid prefix of the sequence; an invalid byte ends it and is read anew.
    std::size_t got = 1;
    bool broken = false;
    while (got < static_cast<std::size_t>(l.length)) {
      if (i + got >= n) break;
      const auto b = static_cast<unsigned char>(bytes[i + got]);
      const bool fits = got == 1 ? (b >= l.lo && b <= l.hi) : cont(b);
      if (!fits) {
        broken = true;
        break;
      }
      ++got;
    }
    if (got == static_cast<std::size_t>(l.length)) {
      out.append(bytes.substr(i, got));
    } else if (broken) {
      out.append(kReplacement);
    } else {
      pending_.assign(bytes.substr(i));
    }
    i += got;
  }
}

void Utf8LossyDecoder::finish(std::string& out) {
  if (!pending_.empty()) out.append(kReplacement);
  pending_.clear();
}

LineRead read_line(int fd, std::size_t max_bytes, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  LineRead result;
  Utf8LossyDecoder decoder;
  char chunk[kReadChunk];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      result.error = "read timed out";
      return result;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.error = std::strerror(errno);
      return result;
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.error = std::strerror(errno);
      return result;
    }
    if (got == 0) {
      decoder.finish(result.text);
      return result;
    }
    const std::size_t before = result.text.size();
    decoder.feed(std::string_view(chunk, static_cast<std::size_t>(got)), result.text);
    if (result.text.find('\n', before) != std::string::npos) return result;
    if (result.text.size() > max_bytes) return result;
  }
}

std::string_view first_line(std::string_view text) {
  if (auto nl = text.find('\n'); nl != std::string_view::npos) {
    text = text.substr(0, nl);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::string("write timed out");
      return std::string(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

}  // namespace helper_core
