#include "common/settings.hpp"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/paths.hpp"

namespace pelmo {

Settings compiled_settings() {
  return Settings{
      .api_url = PELMO_DEFAULT_API_URL,
      .origin = PELMO_DEFAULT_ORIGIN,
      .flavour = PELMO_DEFAULT_FLAVOUR,
      .update_host = PELMO_DEFAULT_UPDATE_HOST,
      .update_pubkey = PELMO_DEFAULT_UPDATE_PUBKEY,
      .storage_host = PELMO_DEFAULT_STORAGE_HOST,
      .storage_region_host = PELMO_DEFAULT_STORAGE_REGION_HOST,
      .workspace_suffix = PELMO_DEFAULT_WORKSPACE_SUFFIX,
  };
}

Settings load_settings(Settings s, const std::optional<std::filesystem::path>& file,
                       const std::function<const char*(const char*)>& getenv) {
  if (file) {
    std::ifstream in(*file);
    if (in) {
      auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
      if (doc.is_object()) {
        auto take = [&](const char* key, std::string& field) {
          auto it = doc.find(key);
          if (it != doc.end() && it->is_string()) field = it->get<std::string>();
        };
        take("apiUrl", s.api_url);
        take("origin", s.origin);
        take("flavour", s.flavour);
        take("updateHost", s.update_host);
        take("updatePubkey", s.update_pubkey);
        take("storageHost", s.storage_host);
        take("storageRegionHost", s.storage_region_host);
        take("workspaceSuffix", s.workspace_suffix);
      }
    }
  }
  if (const char* v = getenv("PELMO_API_URL"); v && *v) s.api_url = v;
  return s;
}

const Settings& settings() {
  static const Settings loaded = [] {
    auto dir = config_dir();
    std::optional<std::filesystem::path> file;
    if (dir) file = *dir / "settings.json";
    return load_settings(compiled_settings(), file, [](const char* n) { return std::getenv(n); });
  }();
  return loaded;
}

}  // namespace pelmo
