#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct DirCase {
  const char* name;
  const char* home;
  const char* xdg_data;
  std::optional<std::string> data_dir;
};

TEST(Paths, DataDirFollowsXdgThenHome) {
  const DirCase cases[] = {
      {"xdg set", "/home/u", "/x/share", "/x/share/com.pelmo.hr.desktop"},
      {"xdg unset", "/home/u", nullptr, "/home/u/.local/share/com.pelmo.hr.desktop"},
      {"xdg empty", "/home/u", "", "/home/u/.local/share/com.pelmo.hr.desktop"},
      {"xdg relative is ignored", "/home/u", "share", "/home/u/.local/share/com.pelmo.hr.desktop"},
      {"no home", nullptr, nullptr, std::nullopt},
      {"relative home", "home", nullptr, std::nullopt},
      {"no home but xdg", nullptr, "/x/share", "/x/share/com.pelmo.hr.desktop"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home), xdg("XDG_DATA_HOME", c.xdg_data);
    auto dir = pelmo::data_dir();
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.data_dir) << c.name;
  }
}

TEST(Paths, LogDirIsUnderTheStateHome) {
  ScopedEnv home("HOME", "/home/u"), xdg("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(pelmo::log_dir(), std::filesystem::path("/home/u/.local/state/com.pelmo.hr.desktop"));
}

}  // namespace
