#include "common/settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/paths.hpp"

namespace pelmo {
namespace {

using nlohmann::json;

std::optional<json> read_object(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// The system file may set what decides updates only while no one but root can have written it.
bool owned_by_root_alone(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void take(const json& doc, const char* key, std::string& field) {
  auto it = doc.find(key);
  if (it != doc.end() && it->is_string()) field = it->get<std::string>();
}

void take_user_keys(const json& doc, Settings& s) {
  take(doc, "origin", s.origin);
  take(doc, "flavour", s.flavour);
  take(doc, "workspaceSuffix", s.workspace_suffix);
}

// Where passwords, tokens and screenshots go.
void take_host_keys(const json& doc, Settings& s) {
  take(doc, "apiUrl", s.api_url);
  take(doc, "storageHost", s.storage_host);
  take(doc, "storageRegionHost", s.storage_region_host);
}

void take_update_keys(const json& doc, Settings& s) {
  take(doc, "updateHost", s.update_host);
  take(doc, "updatePubkey", s.update_pubkey);
}

}  // namespace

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

Settings load_settings(Settings s, const SettingsFiles& files, const std::function<const char*(const char*)>& getenv,
                       std::vector<std::string>* warnings, bool test_build) {
  auto warn = [&](std::string text) {
    if (warnings) warnings->push_back(std::move(text));
  };
  if (files.system) {
    if (auto doc = read_object(*files.system)) {
      if (owned_by_root_alone(*files.system)) {
        take_update_keys(*doc, s);
        take_host_keys(*doc, s);
        take_user_keys(*doc, s);
      } else {
        warn(files.system->string() + " is ignored: it must be owned by root and writable by no one else");
      }
    }
  }
  if (files.user) {
    if (auto doc = read_object(*files.user)) {
      take_user_keys(*doc, s);
      if (test_build) take_host_keys(*doc, s);
      auto refuse = [&](std::initializer_list<const char*> keys, const char* what) {
        for (const char* key : keys) {
          if (doc->contains(key))
            warn(std::string("\"") + key + "\" in " + files.user->string() + " is ignored: " + what +
                 " set by the build or " + kSystemSettingsFile);
        }
      };
      refuse({"updateHost", "updatePubkey"}, "the update source is");
      if (!test_build) refuse({"apiUrl", "storageHost", "storageRegionHost"}, "the service and storage addresses are");
    }
  }
  if (const char* v = test_build ? getenv("PELMO_API_URL") : nullptr; v && *v) s.api_url = v;
  return s;
}

namespace {

struct Loaded {
  Settings settings;
  std::vector<std::string> warnings;
};

const Loaded& loaded() {
  static const Loaded once = [] {
    Loaded l;
    SettingsFiles files{.system = std::filesystem::path(kSystemSettingsFile), .user = std::nullopt};
    if (auto dir = config_dir()) files.user = *dir / "settings.json";
    l.settings = load_settings(
        compiled_settings(), files, [](const char* n) { return std::getenv(n); }, &l.warnings);
    return l;
  }();
  return once;
}

}  // namespace

const Settings& settings() { return loaded().settings; }
const std::vector<std::string>& settings_warnings() { return loaded().warnings; }

}  // namespace pelmo
