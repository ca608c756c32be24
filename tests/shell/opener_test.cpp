#include "shell/opener.hpp"

#include <gtest/gtest.h>

namespace {

// Both "plugin:opener|open_url" and "open_external_url" go through open_url: a file: address must
// never reach xdg-open, which would open /etc/passwd (or start whatever handles the scheme).
TEST(Opener, OpensWebAndMailAddressesOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> refused;
  } cases[] = {
      {"https://pelmo.example/download?a=1&b=2", std::nullopt},
      {"HTTP://pelmo.example/", std::nullopt},
      {"mailto:hr@pelmo.example", std::nullopt},
      {"file:///etc/passwd", "file"},
      {"FILE:///etc/passwd", "file"},
      {"javascript:alert(1)", "javascript"},
      {"x-apple.systempreferences:com.apple.preference.security", "x-apple.systempreferences"},
      {"smb://server/share", "smb"},
      {"https:///no-host", "https"},
      {"mailto:", "mailto"},
      {"/etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::refused_scheme(c.url), c.refused) << c.url;
  EXPECT_EQ(shell::open_url("file:///etc/passwd").error(),
            "refused to open a file: address (only web and mail addresses are opened)");
  EXPECT_EQ(shell::open_url("").error(),
            "refused to open an address without a scheme (only web and mail addresses are opened)");
}

}  // namespace
