#include "helper_core/hosts_block.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "helper_core/text.hpp"

namespace helper_core {
namespace {

bool strip_prefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

std::string_view before(std::string_view s, char c) { return s.substr(0, s.find(c)); }

// Calls f for each line; a final line without "\n" counts, a "\r" ending a line is dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
  }
}

}  // namespace

std::optional<std::string> normalise_domain(std::string_view raw) {
  auto lowered = to_lower(trim(raw));
  if (!lowered) return std::nullopt;
  std::string_view d = *lowered;
  strip_prefix(d, "https://");
  strip_prefix(d, "http://");
  strip_prefix(d, "www.");
  d = trim(before(before(before(d, '/'), '?'), ':'));
  // "example.com." is the same name written with the root's dot; a name with an empty label
  // ("www." left of "www.www.", ".com", "a..b") is no host, and would come back from the block
  // as another name.
  if (d.ends_with('.')) d.remove_suffix(1);
  if (d.empty() || has_white_space(d) || d.find('.') == std::string_view::npos || d.starts_with('.') ||
      d.ends_with('.') || d.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  if (has_control(d) || d.find('#') != std::string_view::npos) return std::nullopt;
  return std::string(d);
}

std::string compose_hosts(std::string_view current, const std::vector<std::string>& domains) {
  std::string out;
  out.reserve(current.size() + domains.size() * 64 + 128);
  bool inside = false;
  bool first = true;
  for_each_line(current, [&](std::string_view line) {
    const std::string_view t = trim(line);
    if (t == kBlockStart) {
      inside = true;
    } else if (t == kBlockEnd) {
      inside = false;
    } else if (!inside) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    return true;
  });
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();

  std::vector<std::string> clean;
  std::unordered_set<std::string> seen;
  for (const auto& raw : domains) {
    auto d = normalise_domain(raw);
    if (d && seen.insert(*d).second) clean.push_back(std::move(*d));
  }

  out += '\n';
  if (clean.empty()) return out;
  out.append(kBlockStart);
  for (const auto& d : clean) {
    out.append("\n127.0.0.1 ").append(d);
    out.append("\n127.0.0.1 www.").append(d);
    out.append("\n::1 ").append(d);
    out.append("\n::1 www.").append(d);
  }
  out += '\n';
  out.append(kBlockEnd);
  out += '\n';
  return out;
}

std::vector<std::string> block_domains(std::string_view hosts_text) {
  std::vector<std::string> found;
  bool inside = false;
  for_each_line(hosts_text, [&](std::string_view line) {
    const std::string_view t = trim(line);
    if (t == kBlockEnd) return false;
    if (t == kBlockStart) {
      inside = true;
    } else if (inside && t.starts_with("127.0.0.1")) {
      const auto w = words(t);
      if (w.size() >= 2) {
        std::string_view d = w[1];
        strip_prefix(d, "www.");
        // "www." alone names nothing.
        if (!d.empty() && std::find(found.begin(), found.end(), d) == found.end()) found.emplace_back(d);
      }
    }
    return true;
  });
  std::sort(found.begin(), found.end());
  return found;
}

pelmo::Result<std::string> read_hosts_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return pelmo::fail(std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return pelmo::fail(std::strerror(err));
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace helper_core
