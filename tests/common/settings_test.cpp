#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/temp_dir.hpp"

namespace {

pelmo::Settings defaults() {
  return {.api_url = "http://default/api/v1",
          .origin = "https://o",
          .flavour = "velqo",
          .update_host = "u",
          .update_pubkey = "k",
          .storage_host = "s",
          .storage_region_host = "r",
          .workspace_suffix = ".w"};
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
      {"file overrides",
       R"({"apiUrl": "http://file/api/v1", "origin": "https://f", "extra": 1})",
       {},
       "http://file/api/v1",
       "https://f"},
      {"non-text value ignored", R"({"apiUrl": 5, "origin": "https://f"})", {}, "http://default/api/v1", "https://f"},
      {"malformed file changes nothing", R"({"apiUrl": "http://file)", {}, "http://default/api/v1", "https://o"},
      {"not an object", R"(["http://file/api/v1"])", {}, "http://default/api/v1", "https://o"},
      {"environment beats the file",
       R"({"apiUrl": "http://file/api/v1"})",
       {{"PELMO_API_URL", "http://env/api/v1"}},
       "http://env/api/v1",
       "https://o"},
      {"empty environment value ignored",
       R"({"apiUrl": "http://file/api/v1"})",
       {{"PELMO_API_URL", ""}},
       "http://file/api/v1",
       "https://o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo::testing::TempDir tmp;
    auto path = tmp / "settings.json";
    if (c.file) pelmo::testing::write_file(path, *c.file);
    auto s = pelmo::load_settings(defaults(), {.system = std::nullopt, .user = path}, env(c.env));
    EXPECT_EQ(s.api_url, c.api_url);
    EXPECT_EQ(s.origin, c.origin);
    EXPECT_EQ(s.workspace_suffix, ".w");
  }
}

constexpr const char* kEveryKey = R"({"apiUrl": "1", "origin": "2", "flavour": "3",
    "updateHost": "4", "updatePubkey": "5", "storageHost": "6", "storageRegionHost": "7", "workspaceSuffix": "8"})";

std::vector<std::string> fields(const pelmo::Settings& s) {
  return {s.api_url,         s.origin, s.flavour, s.update_host, s.update_pubkey, s.storage_host, s.storage_region_host,
          s.workspace_suffix};
}

TEST(Settings, TheSystemFileSetsEveryKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned file";
  pelmo::testing::TempDir tmp;
  pelmo::testing::write_file(tmp / "system.json", kEveryKey);
  ::chmod((tmp / "system.json").c_str(), 0644);
  auto s = pelmo::load_settings(defaults(), {.system = tmp / "system.json", .user = std::nullopt}, env({}));
  EXPECT_EQ(fields(s), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

// Anything the user runs can write the user's own file: it must not choose what gets installed.
TEST(Settings, TheUserFileCannotChangeTheUpdateSource) {
  pelmo::testing::TempDir tmp;
  pelmo::testing::write_file(tmp / "settings.json", kEveryKey);
  std::vector<std::string> warnings;
  auto s =
      pelmo::load_settings(defaults(), {.system = std::nullopt, .user = tmp / "settings.json"}, env({}), &warnings);
  EXPECT_EQ(fields(s), (std::vector<std::string>{"1", "2", "3", "u", "k", "6", "7", "8"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("\"updateHost\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("\"updatePubkey\""), std::string::npos) << warnings[1];
}

// A package build: what the user runs can neither point sign-in and uploads elsewhere nor name a
// development service through the environment.
TEST(Settings, InAPackageBuildTheUserCannotChooseWhereDataGoes) {
  pelmo::testing::TempDir tmp;
  pelmo::testing::write_file(tmp / "settings.json", kEveryKey);
  std::vector<std::string> warnings;
  auto s = pelmo::load_settings(defaults(), {.system = std::nullopt, .user = tmp / "settings.json"},
                                env({{"PELMO_API_URL", "http://127.0.0.1:3005/api/v1"}}), &warnings,
                                /*test_build=*/false);
  EXPECT_EQ(fields(s), (std::vector<std::string>{"http://default/api/v1", "2", "3", "u", "k", "s", "r", "8"}));
  std::string all;
  for (const auto& w : warnings) all += w + "\n";
  for (const char* key :
       {"\"updateHost\"", "\"updatePubkey\"", "\"apiUrl\"", "\"storageHost\"", "\"storageRegionHost\""})
    EXPECT_NE(all.find(key), std::string::npos) << key << " in\n" << all;
  EXPECT_EQ(warnings.size(), 5u);
}

TEST(Settings, ASystemFileOthersCouldWriteIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned file";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {
      {"writable by its group", 0664, 0},
      {"writable by everyone", 0646, 0},
      {"owned by a user", 0644, 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo::testing::TempDir tmp;
    auto file = tmp / "system.json";
    pelmo::testing::write_file(file, R"({"updatePubkey": "attacker", "apiUrl": "http://attacker/api/v1"})");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    std::vector<std::string> warnings;
    auto s = pelmo::load_settings(defaults(), {.system = file, .user = std::nullopt}, env({}), &warnings);
    EXPECT_EQ(s.update_pubkey, "k");
    EXPECT_EQ(s.api_url, "http://default/api/v1");
    EXPECT_EQ(warnings.size(), 1u);
  }
}

TEST(Settings, TheUserFileOverridesTheSystemFileButNotItsUpdateSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned file";
  pelmo::testing::TempDir tmp;
  pelmo::testing::write_file(tmp / "system.json", R"({"apiUrl": "http://company/api/v1", "updatePubkey": "company"})");
  ::chmod((tmp / "system.json").c_str(), 0644);
  pelmo::testing::write_file(tmp / "settings.json", R"({"apiUrl": "http://user/api/v1", "updatePubkey": "user"})");
  auto s = pelmo::load_settings(defaults(), {.system = tmp / "system.json", .user = tmp / "settings.json"}, env({}));
  EXPECT_EQ(s.api_url, "http://user/api/v1");
  EXPECT_EQ(s.update_pubkey, "company");
}

}  // namespace
