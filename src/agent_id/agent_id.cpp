#include "agent_id/agent_id.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/private_files.hpp"
#include "common/result.hpp"
#include "file_log/file_log.hpp"

namespace agent_id {
namespace {

constexpr const char* kTarget = "app_lib::agent_id";
constexpr const char* kFileName = "agent_id";
// Bigger than any file this module writes by three orders of magnitude; anything larger is not
// an identifier file and is not read whole into memory.
constexpr std::size_t kMaxFileBytes = std::size_t{64} * 1024;
constexpr std::uint64_t kSaltHigh = 0x6167656e742d6d31;  // the two draws of one identifier
constexpr std::uint64_t kSaltLow = 0x6167656e742d7732;

WriteOnce* const AGENT_ID = new WriteOnce;  // never destroyed: read by threads until exit

// The code point starting at s[i] of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    char32_t cp = decode(s, i).first;
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes surrounding white space (Unicode's, as a text editor sees it) from valid UTF-8.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = decode(s, 0);
    if (!white_space(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!white_space(decode(s, start).first)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool well_formed(std::string_view id) {
  if (id.size() < 32 || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Verdict {
  std::optional<std::string> id;  // accepted identifier
  std::string reason;             // why not, when there is a reason to log
};

// The checks of a stored file's text against this computer's binding.
Verdict examine(std::string_view text, const std::optional<std::string>& binding) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (auto line = trim(text.substr(pos, end - pos)); !line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  if (lines.empty() || !well_formed(lines[0])) return {std::nullopt, "malformed"};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].starts_with("machine=")) continue;
    if (!binding || lines[i].substr(8) == *binding) return {std::string(lines[0]), ""};
    return {std::nullopt, "created on a different machine (copied profile?)"};
  }
  if (!binding) return {std::string(lines[0]), ""};
  return {std::nullopt, "not bound to this machine"};
}

struct Stored {
  enum { Missing, TooLong, Text } kind = Missing;  // Missing: absent, unreadable or not text
  std::string text;
};

Stored read_stored(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  bool failed = false;
  while (text.size() <= kMaxFileBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) return {};
  if (text.size() > kMaxFileBytes) return {Stored::TooLong, {}};
  if (!valid_utf8(text)) return {};
  return {Stored::Text, std::move(text)};
}

pelmo::Result<void> write_file(const std::filesystem::path& dir, const std::filesystem::path& file,
                               const std::string& content) {
  if (auto ec = pelmo::make_private_dir(dir)) return pelmo::fail(ec.message());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, pelmo::kPrivateFileMode);
  if (fd < 0) return pelmo::fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      return pelmo::fail(reason);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return pelmo::fail(std::strerror(errno));
  return {};
}

Loaded create(const std::filesystem::path& dir, const std::optional<std::string>& binding) {
  auto file = dir / kFileName;
  std::string id = new_agent_id();
  std::string content = binding ? fmt::format("{}\nmachine={}\n", id, *binding) : id + "\n";
  if (auto written = write_file(dir, file, content); !written) {
    file_log::warn(kTarget, "[agent_id] cannot persist agent id to {} ({}) — using an in-memory id for this run",
                   file.string(), written.error());
    return {id, false};
  }
  file_log::info(kTarget, "[agent_id] created new agent id at {}", file.string());
  return {id, true};
}

void fill_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      randombytes_buf(p, size);  // kernel without getrandom: libsodium's own fallback
      return;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

template <class T>
void append(std::vector<unsigned char>& buf, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) buf.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

bool WriteOnce::set(std::string text) {
  const std::string* fresh = new std::string(std::move(text));
  const std::string* expected = nullptr;
  if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::uint64_t random_u64(std::uint64_t salt) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  struct Keys {
    std::uint64_t k0 = 0, k1 = 0;
    bool drawn = false;
  };
  thread_local Keys keys;
  if (!keys.drawn) {
    std::uint64_t pair[2];
    fill_random(pair, sizeof pair);
    keys = {pair[0], pair[1], true};
  }
  unsigned char key[crypto_shorthash_KEYBYTES];
  static_assert(crypto_shorthash_KEYBYTES == 16);
  std::memcpy(key, &keys.k0, 8);
  std::memcpy(key + 8, &keys.k1, 8);
  ++keys.k0;  // every call hashes under a new key

  timespec wall{}, mono{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  __extension__ using u128 = unsigned __int128;
  u128 wall_ns =
      wall.tv_sec < 0 ? 0 : static_cast<u128>(wall.tv_sec) * 1'000'000'000u + static_cast<u128>(wall.tv_nsec);
  int local = 0;

  std::vector<unsigned char> input;
  input.reserve(56);
  append(input, salt);
  append(input, wall_ns);
  append(input, static_cast<std::uint64_t>(mono.tv_sec));
  append(input, static_cast<std::uint32_t>(mono.tv_nsec));
  append(input, static_cast<std::uint32_t>(::getpid()));
  append(input, static_cast<std::uint64_t>(::gettid()));
  append(input, reinterpret_cast<std::uintptr_t>(&local));

  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, input.data(), input.size(), key);
  std::uint64_t value = 0;
  std::memcpy(&value, out, sizeof value);
  return value;
}

std::optional<std::string> machine_binding(const platform::MachineIdentity& identity) {
  std::optional<std::string> text = identity ? identity() : std::nullopt;
  if (!text) return std::nullopt;
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return fmt::format("{:016x}", hash);
}

std::string new_agent_id() {
  std::uint64_t m = random_u64(kSaltHigh);
  std::uint64_t w = random_u64(kSaltLow);
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", m >> 32, (m >> 16) & 0xFFFF, (m & 0x0FFF) + 0x4000,
                     ((w >> 48) & 0x3FFF) + 0x8000, w & 0xFFFF'FFFF'FFFF);
}

Loaded load_or_create(const std::optional<std::filesystem::path>& data_dir, const platform::MachineIdentity& identity) {
  if (!data_dir) {
    file_log::warn(kTarget, "[agent_id] no app data dir — using an in-memory id for this run");
    return {new_agent_id(), false};
  }
  auto binding = machine_binding(identity);
  if (!binding) {
    file_log::warn(kTarget,
                   "[agent_id] no machine identity available — the stored id can't be checked against this machine");
  }
  auto file = *data_dir / kFileName;
  if (Stored stored = read_stored(file); stored.kind != Stored::Missing) {
    Verdict verdict = stored.kind == Stored::Text ? examine(stored.text, binding) : Verdict{std::nullopt, "malformed"};
    if (verdict.id) return {*verdict.id, true};
    file_log::warn(kTarget, "[agent_id] {}: {} — generating a new id", file.string(), verdict.reason);
  }
  return create(*data_dir, binding);
}

void init(WriteOnce& cell, const std::optional<std::filesystem::path>& data_dir,
          const platform::MachineIdentity& identity) {
  Loaded loaded = load_or_create(data_dir, identity);
  if (cell.set(loaded.id)) {
    file_log::info(kTarget, "[agent_id] agent id {} (persisted: {})", loaded.id, loaded.persisted);
  } else {
    file_log::warn(kTarget, "[agent_id] init after first use — keeping {}", *cell.get());
  }
}

std::string get_agent_id(WriteOnce& cell) {
  if (const std::string* id = cell.get()) return *id;
  file_log::warn(kTarget, "[agent_id] requested before init — using an in-memory id");
  cell.set(new_agent_id());
  return *cell.get();
}

void init(const std::optional<std::filesystem::path>& data_dir) {
  init(*AGENT_ID, data_dir, platform::machine_identity);
}

std::string get_agent_id() { return get_agent_id(*AGENT_ID); }

}  // namespace agent_id
