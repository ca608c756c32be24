#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/settings.hpp"
#include "file_log/file_log.hpp"
#include "platform/admin_prompt.hpp"
#include "shell/updater/updater.hpp"

namespace updater {
namespace {

constexpr std::string_view kTarget = "app_lib::updater";
constexpr std::string_view kPackagedDir = "/usr/lib/pelmo-desktop/";
constexpr std::uint64_t kManifestMaxBytes = 1 << 20;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string text_field(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An open file descriptor that is closed, and a path that is removed, unless released.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

pelmo::Result<void> fsync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pelmo::fail(errno_text("cannot open the install folder"));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return pelmo::fail(errno_text("cannot sync the install folder"));
  return {};
}

pelmo::Result<void> download_verified(const Config& config, const Manifest& manifest, const PublicKey& key,
                                      TempFile& file, const Progress& progress) {
  const Package& package = *manifest.package;
  auto minisig = decode_base64(package.signature);
  if (!minisig || minisig->empty()) return pelmo::fail("the update's signature is not Base64");
  if (auto r = download_to(package.url, file.fd, config.max_bytes, config.timeout_secs, progress); !r) return r;
  if (::fsync(file.fd) != 0) return pelmo::fail(errno_text("cannot sync the download"));
  auto comment = verify_file(file.path, *minisig, key);
  if (!comment) return pelmo::fail(comment.error());
  // The signature names what it was made for, so a server cannot pass an older signed build off as
  // a newer one, nor one kind, architecture or release's package as another's.
  auto claims = check_signed_for(*comment, {config.installation.kind, config.arch, config.release});
  if (!claims) return pelmo::fail(claims.error());
  if (claims->version != manifest.version)
    return pelmo::fail("the update is signed for \"" + *comment + "\", not for " + manifest.version);
  return {};
}

// Writes the new file beside the old one and renames it over it: the old file stays whole until
// the new one is complete, verified and on disk.
pelmo::Result<void> replace_in_place(const Config& config, const Manifest& manifest, const PublicKey& key,
                                     const Progress& progress) {
  std::error_code ec;
  // A link is followed so the program it names is replaced, not the link.
  auto target = std::filesystem::weakly_canonical(config.installation.path, ec);
  if (ec || target.empty() || !target.has_filename())
    return pelmo::fail("the installed application could not be located");
  auto dir = target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  TempFile file;
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd < 0) return pelmo::fail(errno_text("cannot write beside the installed application"));
  file.path = pattern;

  if (auto r = download_verified(config, manifest, key, file, progress); !r) return r;

  struct stat old {};
  // Permission bits only: set-id bits never travel onto a downloaded file.
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0755;
  if (::fchmod(file.fd, mode | S_IXUSR) != 0) return pelmo::fail(errno_text("cannot mark the update executable"));
  if (::fsync(file.fd) != 0) return pelmo::fail(errno_text("cannot sync the update"));
  if (::rename(file.path.c_str(), target.c_str()) != 0)
    return pelmo::fail(errno_text("cannot put the update in place"));
  file.path.clear();
  // The new program is in place and its data on disk; a folder that cannot be synced does not
  // undo that.
  if (auto synced = fsync_dir(dir); !synced) file_log::warn(kTarget, "[updater] {}", synced.error());
  return {};
}

pelmo::Result<void> install_deb(const Config& config, const Manifest& manifest, const PublicKey& key,
                                const Progress& progress) {
  auto base = std::filesystem::temp_directory_path() / "pelmo-update-XXXXXX";
  std::string pattern = base.string();
  if (!::mkdtemp(pattern.data())) return pelmo::fail(errno_text("cannot create a download folder"));
  TempDir dir{pattern};
  TempFile file;
  file.path = dir.path / ("pelmo-desktop_" + manifest.version + ".deb");
  file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file.fd < 0) return pelmo::fail(errno_text("cannot create the download file"));

  if (auto r = download_verified(config, manifest, key, file, progress); !r) return r;
  ::close(file.fd);
  file.fd = -1;
  TempFile signature;
  signature.path = dir.path / (file.path.filename().string() + ".minisig");
  signature.fd = ::open(signature.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (signature.fd < 0) return pelmo::fail(errno_text("cannot write the update's signature"));
  const auto minisig = decode_base64(manifest.package->signature);
  if (!minisig || ::write(signature.fd, minisig->data(), minisig->size()) != static_cast<ssize_t>(minisig->size()))
    return pelmo::fail(errno_text("cannot write the update's signature"));
  if (!config.run_as_admin) return pelmo::fail("no way to run the package tool");
  // The user could swap this folder's package once it is checked: the root step copies it into a
  // folder only root may write, checks that copy itself, and hands the package tool its copy alone.
  return config.run_as_admin(
      {config.root_step.string(), "install-update", file.path.string(), signature.path.string()});
}

}  // namespace

Installation detect_installation() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return {InstallKind::appimage, appimage};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (exe.string().starts_with(kPackagedDir)) return {InstallKind::deb, exe};
  return {InstallKind::binary, exe};
}

pelmo::Result<Manifest> parse_manifest(std::string_view body, InstallKind kind) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return pelmo::fail("the update manifest is not JSON");
  Manifest m;
  m.version = text_field(j, "version");
  if (auto v = parse_version(m.version); !v) return pelmo::fail("the update manifest: " + v.error());
  m.notes = text_field(j, "notes");
  m.pub_date = text_field(j, "pub_date");
  auto packages = j.find("packages");
  if (packages != j.end() && !packages->is_object())
    return pelmo::fail("the update manifest's \"packages\" is not an object");
  if (packages != j.end()) {
    auto entry = packages->find(std::string(kind_name(kind)));
    if (entry != packages->end()) {
      Package p{text_field(*entry, "url"), text_field(*entry, "signature")};
      if (!entry->is_object() || p.url.empty() || p.signature.empty())
        return pelmo::fail("the update manifest's \"" + std::string(kind_name(kind)) +
                           "\" package needs a \"url\" and a \"signature\"");
      m.package = std::move(p);
    }
  }
  return m;
}

std::string endpoint_url(const Config& config) {
  std::string host = config.update_host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  std::string url = host + "/velqo-app/{{target}}/{{arch}}/{{current_version}}";
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", config.arch);
  replace_all(url, "{{current_version}}", config.current_version);
  return url;
}

Config default_config() {
  const auto& s = pelmo::settings();
  Config c;
  c.update_host = s.update_host;
  c.pubkey = s.update_pubkey;
  c.current_version = PELMO_VERSION;
  c.arch = PELMO_ARCH;
  c.release = this_release();
  c.installation = detect_installation();
  c.root_step = c.installation.path.parent_path() / "pelmo-helper";
  c.run_as_admin = [](const std::vector<std::string>& argv) { return platform::run_as_admin(argv); };
  return c;
}

pelmo::Result<std::optional<Manifest>> check(const Config& config) {
  if (config.pubkey.empty()) return pelmo::fail("Updates are disabled: no update signing key is configured.");
  if (auto key = parse_public_key(config.pubkey); !key) return pelmo::fail(key.error());
  auto current = parse_version(config.current_version);
  if (!current) return pelmo::fail(current.error());

  auto fetched = fetch_text(endpoint_url(config), kManifestMaxBytes, 30);
  if (!fetched) return pelmo::fail(fetched.error());
  if (fetched->status == 204) return std::optional<Manifest>();
  if (fetched->status != 200) return pelmo::fail("the update server answered HTTP " + std::to_string(fetched->status));

  auto manifest = parse_manifest(fetched->body, config.installation.kind);
  if (!manifest) return pelmo::fail(manifest.error());
  if (compare_versions(*parse_version(manifest->version), *current) <= 0) return std::optional<Manifest>();
  if (!manifest->package)
    return pelmo::fail("the update " + manifest->version + " has no " +
                       std::string(kind_name(config.installation.kind)) + " package");
  if (!on_update_host(manifest->package->url, config.update_host))
    return pelmo::fail("the update's download address is not on the update server");
  return std::optional<Manifest>(std::move(*manifest));
}

pelmo::Result<void> download_and_install(const Config& config, const Progress& progress) {
  auto found = check(config);
  if (!found) return pelmo::fail(found.error());
  if (!*found) return pelmo::fail("no newer version is available");
  const Manifest& m = **found;
  auto key = parse_public_key(config.pubkey);
  if (!key) return pelmo::fail(key.error());
  if (config.installation.kind == InstallKind::deb) return install_deb(config, m, *key, progress);
  return replace_in_place(config, m, *key, progress);
}

pelmo::Result<std::optional<UpdateInfo>> check() {
  auto found = check(default_config());
  if (!found) {
    file_log::warn(kTarget, "[updater] check failed: {}", found.error());
    return pelmo::fail(found.error());
  }
  if (!*found) return std::optional<UpdateInfo>();
  const auto& m = **found;
  file_log::info(kTarget, "[updater] update available: v{}", m.version);
  return std::optional<UpdateInfo>(UpdateInfo{m.version, m.notes, m.pub_date});
}

pelmo::Result<void> download_and_install(const Progress& progress) {
  auto r = download_and_install(default_config(), progress);
  if (!r)
    file_log::error(kTarget, "[updater] install failed: {}", r.error());
  else
    file_log::info(kTarget, "[updater] update installed; restart pending");
  return r;
}

}  // namespace updater
