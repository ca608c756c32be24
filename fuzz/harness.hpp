// What the targets share: inputs made of fields (so that seeds can be real examples written out by
// hand), checks, and a thread whose name the input sets.
#pragma once

#include <sodium.h>
#include <unistd.h>
#include <unistr.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzz {

// The first n - 1 fields end at `separator`; the last holds the rest. Missing fields are empty.
inline std::vector<std::string_view> fields(std::string_view input, char separator, std::size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const auto at = input.find(separator);
    out.push_back(input.substr(0, at));
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
  }
  out.push_back(input);
  return out;
}

// A decimal number, 0 when the field is not one.
inline std::uint64_t number(std::string_view field) {
  std::uint64_t n = 0;
  std::from_chars(field.data(), field.data() + field.size(), n);
  return n;
}

// Separates checks from the code under test: a failed one is a finding.
inline void check(bool condition) {
  if (!condition) std::abort();
}

inline bool is_text(std::string_view s) {
  return u8_check(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) == nullptr;
}

inline std::string base64(std::string_view bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A thread of this process that only waits, so that it has a name and an id of its own.
inline pid_t named_thread() {
  static const pid_t tid = [] {
    static std::mutex m;
    static std::condition_variable cv;
    static pid_t id = 0;
    std::thread([] {
      {
        std::lock_guard lock(m);
        id = ::gettid();
      }
      cv.notify_all();
      for (;;) ::pause();
    }).detach();
    std::unique_lock lock(m);
    cv.wait(lock, [] { return id != 0; });
    return id;
  }();
  return tid;
}

}  // namespace fuzz
