#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/temp_dir.hpp"

namespace {

pelmo::Settings defaults() {
  return {.api_url = "http://default/api/v1", .origin = "https://o", .flavour = "velqo", .update_host = "u",
          .update_pubkey = "k", .storage_host = "s", .storage_region_host = "r", .workspace_suffix = ".w"};
}

auto env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

struct SettingsCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::map<std::string, std::string> env;
  std::string api_url;
  std::string origin;
};

TEST(Settings, FileThenEnvironmentOverrideTheDefaults) {
  const SettingsCase cases[] = {
      {"no file", std::nullopt, {}, "http://default/api/v1", "https://o"},
      {"file overrides", R"({"apiUrl": "http://file/api/v1", "origin": "https://f", "extra": 1})", {},
       "http://file/api/v1", "https://f"},
      {"non-text value ignored", R"({"apiUrl": 5, "origin": "https://f"})", {}, "http://default/api/v1",
       "https://f"},
      {"malformed file changes nothing", R"({"apiUrl": "http://file)", {}, "http://default/api/v1", "https://o"},
      {"not an object", R"(["http://file/api/v1"])", {}, "http://default/api/v1", "https://o"},
      {"environment beats the file", R"({"apiUrl": "http://file/api/v1"})",
       {{"PELMO_API_URL", "http://env/api/v1"}}, "http://env/api/v1", "https://o"},
      {"empty environment value ignored", R"({"apiUrl": "http://file/api/v1"})", {{"PELMO_API_URL", ""}},
       "http://file/api/v1", "https://o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo::testing::TempDir tmp;
    auto path = tmp / "settings.json";
    if (c.file) pelmo::testing::write_file(path, *c.file);
    auto s = pelmo::load_settings(defaults(), path, env(c.env));
    EXPECT_EQ(s.api_url, c.api_url);
    EXPECT_EQ(s.origin, c.origin);
    EXPECT_EQ(s.workspace_suffix, ".w");
  }
}

TEST(Settings, EveryKeyReachesItsField) {
  pelmo::testing::TempDir tmp;
  pelmo::testing::write_file(tmp / "settings.json", R"({"apiUrl": "1", "origin": "2", "flavour": "3",
    "updateHost": "4", "updatePubkey": "5", "storageHost": "6", "storageRegionHost": "7", "workspaceSuffix": "8"})");
  auto s = pelmo::load_settings(defaults(), tmp / "settings.json", env({}));
  EXPECT_EQ((std::vector<std::string>{s.api_url, s.origin, s.flavour, s.update_host, s.update_pubkey, s.storage_host,
                                      s.storage_region_host, s.workspace_suffix}),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

}  // namespace
