#include "shell/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace as = shell::autostart;

TEST(Autostart, ExecQuoting) {
  EXPECT_EQ(as::quote_exec("/usr/bin/pelmo-desktop"), "\"/usr/bin/pelmo-desktop\"");
  EXPECT_EQ(as::quote_exec("/opt/My Apps/pelmo"), "\"/opt/My Apps/pelmo\"");
  EXPECT_EQ(as::quote_exec("/a/$HOME`x`\"q\"\\b%u"), "\"/a/\\$HOME\\`x\\`\\\"q\\\"\\\\b%%u\"");
}

TEST(Autostart, EnableWritesAnEntryAndDisableRemovesIt) {
  char tmpl[] = "/tmp/pelmo-as-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto path = as::entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "autostart" / "com.pelmo.hr.desktop.desktop");
  EXPECT_FALSE(*as::is_enabled());
  ASSERT_TRUE(as::enable().ok());
  EXPECT_TRUE(*as::is_enabled());
  std::ifstream in(*path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\""), std::string::npos);
  EXPECT_NE(text.find("Name=Pelmo HR"), std::string::npos);
  // The desktop's own switch turns it off without removing the file.
  std::ofstream(*path, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(*as::is_enabled());
  ASSERT_TRUE(as::disable().ok());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(as::disable().ok());  // already gone
  std::filesystem::remove_all(dir);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
