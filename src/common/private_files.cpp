#include "common/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNamedInLog = 5;

}  // namespace

// Through a descriptor opened without following a link at the path, so that a link planted there
// never changes the mode of what it points to.
void make_private(const fs::path& path, std::vector<Mended>& mended) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) &&
      (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) == 0) {
    mended.push_back({path, static_cast<mode_t>(st.st_mode & 07777)});
  }
  ::close(fd);
}

std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = make_private_dir(dir.parent_path())) return parent;
  }
  // mkdir asks for 0700; a umask can only take from that, never add.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

std::vector<Mended> make_private_folder(const fs::path& dir) {
  std::vector<Mended> mended;
  if (make_private_dir(dir)) return mended;
  make_private(dir, mended);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    make_private(it->path(), mended);
  return mended;
}

std::string describe(const std::vector<Mended>& mended) {
  std::string text;
  for (std::size_t i = 0; i < mended.size() && i < kNamedInLog; ++i)
    text += fmt::format("{}{} ({:04o})", i ? ", " : "", mended[i].path.string(), mended[i].was);
  if (mended.size() > kNamedInLog) text += fmt::format(" and {} more", mended.size() - kNamedInLog);
  return text;
}

}  // namespace pelmo
