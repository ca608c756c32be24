#include "platform/file_trust.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

std::optional<std::string> not_root_controlled(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(file, ec);
  if (ec) return fmt::format("{}: {}", file.string(), ec.message());
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return fmt::format("{}: {}", p.string(), std::strerror(errno));
    if (st.st_uid != 0) return fmt::format("{} is owned by uid {}", p.string(), st.st_uid);
    const bool shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if (shared_write && !sticky_dir) return fmt::format("{} is writable by others", p.string());
    if (p == p.root_path()) return std::nullopt;
    p = p.parent_path();
  }
}

}  // namespace platform
