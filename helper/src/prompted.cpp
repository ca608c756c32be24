#include "prompted.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "common/build.hpp"
#include "common/settings.hpp"
#include "fd.hpp"
#include "helper_core/framing.hpp"
#include "helper_core/protocol.hpp"
#include "ops.hpp"
#include "platform/file_trust.hpp"
#include "platform/process.hpp"
#include "shell/updater/verify.hpp"

namespace helper {
namespace {

constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;  // as the updater's download
constexpr std::uint64_t kMaxSignatureBytes = 64 << 10;

// Standard input to its end, decoded as the daemon decodes a request; none past the bound.
std::optional<std::string> read_input(std::size_t max_bytes) {
  std::string text;
  helper_core::Utf8LossyDecoder decoder;
  char buf[helper_core::kReadChunk];
  for (std::size_t total = 0;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > max_bytes) return std::nullopt;
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(got)), text);
  }
  decoder.finish(text);
  return text;
}

// A regular file of the user's read whole, not through a link, at most max_bytes.
pelmo::Result<void> copy_user_file(const std::string& from, int to, std::uint64_t max_bytes) {
  Fd in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0) return pelmo::fail(from + ": " + std::strerror(errno));
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return pelmo::fail(from + " is not a plain file");
  char buf[65536];
  for (std::uint64_t total = 0;;) {
    const ssize_t got = ::read(in.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return pelmo::fail(from + ": " + std::strerror(errno));
    if (got == 0) return {};
    total += static_cast<std::uint64_t>(got);
    if (total > max_bytes) return pelmo::fail(from + " is larger than an update may be");
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buf + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return pelmo::fail(std::strerror(errno));
      done += put;
    }
  }
}

struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::string system_path(const char* test_variable, const char* path) {
  const char* v = pelmo::test_override(test_variable);
  return v ? v : path;
}

pelmo::Result<void> install_checked(const std::string& package, const std::string& signature) {
  if (::geteuid() != 0) return pelmo::fail("install-update needs administrator rights");
  // The build's key or the administrator's: never one from the user's files or environment.
  const auto settings = pelmo::load_settings(
      pelmo::compiled_settings(),
      {.system = system_path("PELMO_SYSTEM_SETTINGS", pelmo::kSystemSettingsFile), .user = std::nullopt},
      [](const char*) -> const char* { return nullptr; }, nullptr, /*test_build=*/false);
  if (settings.update_pubkey.empty()) return pelmo::fail("updates are disabled: no update signing key is configured");
  auto key = updater::parse_public_key(settings.update_pubkey);
  if (!key) return pelmo::fail(key.error());

  const std::string folder = system_path("PELMO_UPDATE_DIR", kUpdateDir);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return pelmo::fail(folder + ": " + std::strerror(errno));
  if (auto why = platform::not_root_controlled(folder)) return pelmo::fail(*why);
  std::string pattern = folder + "/update-XXXXXX";
  if (!::mkdtemp(pattern.data())) return pelmo::fail(folder + ": " + std::strerror(errno));
  TempDir dir{pattern};
  // Root's to write; readable, as apt reads local packages as its unprivileged user.
  ::chmod(dir.path.c_str(), 0755);

  const auto copy = dir.path / "pelmo-desktop.deb";
  {
    Fd out{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return pelmo::fail(copy.string() + ": " + std::strerror(errno));
    if (auto copied = copy_user_file(package, out.fd, kMaxPackageBytes); !copied) return copied;
    if (::fsync(out.fd) != 0) return pelmo::fail(copy.string() + ": " + std::strerror(errno));
  }
  std::string minisig;
  {
    const auto sig_copy = dir.path / "signature";
    Fd out{::open(sig_copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return pelmo::fail(sig_copy.string() + ": " + std::strerror(errno));
    if (auto copied = copy_user_file(signature, out.fd, kMaxSignatureBytes); !copied) return copied;
    std::ifstream in(sig_copy, std::ios::binary);
    minisig.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  auto comment = updater::verify_file(copy, minisig, *key);
  if (!comment) return pelmo::fail(comment.error());
  auto claims = updater::check_signed_for(*comment, {updater::InstallKind::deb, PELMO_ARCH, updater::this_release()});
  if (!claims) return pelmo::fail(claims.error());
  auto version = updater::parse_version(claims->version);
  auto installed = updater::parse_version(PELMO_VERSION);
  if (!version || !installed || updater::compare_versions(*version, *installed) <= 0)
    return pelmo::fail("the update " + claims->version + " is not newer than the installed " + PELMO_VERSION);

  ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  const std::string tool = system_path("PELMO_PACKAGE_TOOL", kPackageTool);
  auto ran = platform::run({tool, "install", "-y", copy.string()});
  if (!ran) return pelmo::fail(tool + ": " + ran.error());
  if (!ran->status.success())
    return pelmo::fail("the package tool failed to install the update (exit " + platform::exit_text(ran->status) + ")");
  return {};
}

}  // namespace

int install_update(const std::string& package, const std::string& signature) {
  if (auto installed = install_checked(package, signature); !installed) {
    std::cerr << "pelmo-helper: " << installed.error() << '\n';
    return 1;
  }
  return 0;
}

int write_hosts_from_input() {
  const auto text = read_input(helper_core::kMaxRequestBytes);
  if (!text) {
    std::cerr << "pelmo-helper: the domains could not be read\n";
    return 1;
  }
  std::vector<std::string> domains;
  for (std::size_t at = 0; at < text->size();) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    domains.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  const auto done = write_hosts(domains);
  if (!done.ok) {
    std::cerr << "pelmo-helper: " << done.error.value_or("hosts write failed") << '\n';
    return 1;
  }
  return 0;
}

}  // namespace helper
