// Deployment settings: compiled defaults, overridden by the administrator's system file, then by
// settings.json in the user's configuration directory, and in a test build by the environment
// (PELMO_API_URL). What decides which program may be installed as an update (the update host and
// its signing key) comes from the build or the system file only: the user's own files can be
// written by anything the user runs. In a package build the same holds for where passwords,
// tokens and screenshots go (the service and the storage addresses).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/build.hpp"

namespace pelmo {

struct Settings {
  std::string api_url;              // HR service base URL, ends in "/api/v1"
  std::string origin;               // the interface's origin, sent as "Origin" by both sides
  std::string flavour;              // build flavour ("velqo")
  std::string update_host;          // host the updater endpoint is built on
  std::string update_pubkey;        // Base64 of the minisign public key file; empty disables updates
  std::string storage_host;         // object storage, global form
  std::string storage_region_host;  // object storage, region form
  std::string workspace_suffix;     // shown after the workspace field of the sign-in page
};

// The administrator's settings file; it counts only while owned by root and writable by no one else.
inline constexpr const char* kSystemSettingsFile = "/etc/pelmo-desktop/settings.json";

Settings compiled_settings();

struct SettingsFiles {
  std::optional<std::filesystem::path> system;  // kSystemSettingsFile outside tests
  std::optional<std::filesystem::path> user;
};

// Reads the JSON files (keys: "apiUrl", "origin", "flavour", "updateHost", "updatePubkey",
// "storageHost", "storageRegionHost", "workspaceSuffix"; unknown keys and non-text values are
// ignored, an unreadable or malformed file changes nothing), then, in a test build, the
// environment. Whatever was ignored for a reason the user should know is added to `warnings`.
Settings load_settings(Settings defaults, const SettingsFiles& files,
                       const std::function<const char*(const char*)>& getenv,
                       std::vector<std::string>* warnings = nullptr, bool test_build = kTestBuild);

// The process's settings, loaded once on first use.
const Settings& settings();
// What loading them ignored, for the log once it is open.
const std::vector<std::string>& settings_warnings();

}  // namespace pelmo
