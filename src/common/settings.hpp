// Deployment settings: compiled defaults, overridden by settings.json in the configuration
// directory, and for development by the environment (PELMO_API_URL).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

Settings compiled_settings();

// Reads the JSON file (keys: "apiUrl", "origin", "flavour", "updateHost", "updatePubkey",
// "storageHost", "storageRegionHost", "workspaceSuffix"; unknown keys and non-text values are
// ignored, an unreadable or malformed file changes nothing), then the environment.
Settings load_settings(Settings defaults, const std::optional<std::filesystem::path>& file,
                       const std::function<const char*(const char*)>& getenv);

// The process's settings, loaded once on first use.
const Settings& settings();

}  // namespace pelmo
