// The application's self-update: ask the update server whether a newer build exists, download
// it, check its minisign signature against the configured public key, and put it in place.
// Nothing downloaded is made runnable before its signature checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/updater/verify.hpp"

namespace updater {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
};

// downloaded bytes so far, and the total when the server announced it.
using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// What the shell calls, with the process's settings and its own installation.
pelmo::Result<std::optional<UpdateInfo>> check();
pelmo::Result<void> download_and_install(const Progress& progress);

// ---- the pieces, usable on their own (and by tests) ----

struct Installation {
  InstallKind kind = InstallKind::binary;
  std::filesystem::path path;  // the file replaced in place (unused for deb)
};
// From $APPIMAGE, else the running executable: under /usr/lib/pelmo-desktop it is the package.
Installation detect_installation();

// One entry of the manifest's "packages" map.
struct Package {
  std::string url;
  std::string signature;  // Base64 of the whole .minisig file
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::optional<Package> package;  // the one for the installation's kind, if the manifest has it
};
pelmo::Result<Manifest> parse_manifest(std::string_view body, InstallKind kind);

struct Config {
  std::string update_host;      // "http://host:port", the endpoint and the only download origin
  std::string pubkey;           // empty disables updates
  std::string current_version;  // fills "{{current_version}}"
  std::string arch;             // fills "{{arch}}"
  std::string release;          // this system's release, which a package must be signed for
  Installation installation;
  std::uint64_t max_bytes = 512ull << 20;
  long timeout_secs = 3600;  // the whole download; a stall of 60 s ends it sooner
  // For a .deb: the helper whose "install-update" runs the package tool as root (beside the
  // installed program), and how it is run with administrator rights (platform::run_as_admin).
  std::filesystem::path root_step;
  std::function<pelmo::Result<void>(const std::vector<std::string>& argv)> run_as_admin;
};
Config default_config();

std::string endpoint_url(const Config& config);

// A manifest with a newer version than config.current_version, or none.
pelmo::Result<std::optional<Manifest>> check(const Config& config);
pelmo::Result<void> download_and_install(const Config& config, const Progress& progress);

// Lower-level steps of download_and_install.
pelmo::Result<void> download_to(const std::string& url, int fd, std::uint64_t max_bytes, long timeout_secs,
                                const Progress& progress);
struct Fetched {
  long status = 0;
  std::string body;
};
pelmo::Result<Fetched> fetch_text(const std::string& url, std::uint64_t max_bytes, long timeout_secs);
// Whether `url` lies under the update host (same scheme, host and port).
bool on_update_host(const std::string& url, const std::string& update_host);

}  // namespace updater
