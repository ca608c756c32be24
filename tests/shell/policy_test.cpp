#include "shell/policy.hpp"

#include <gtest/gtest.h>

namespace {

pelmo::Settings sample() {
  pelmo::Settings s;
  s.api_url = "https://api.pelmo.example/api/v1";
  s.update_host = "https://updates.pelmo.example";
  s.storage_host = "https://s3.amazonaws.com";
  s.storage_region_host = "https://s3.us-east-1.amazonaws.com";
  return s;
}

TEST(Policy, ContentSecurityPolicyInDirectiveOrder) {
  EXPECT_EQ(shell::content_security_policy(sample(), /*test_build=*/true),
            "default-src 'self'; "
            "connect-src 'self' https://api.pelmo.example http://127.0.0.1:3005 "
            "https://s3.amazonaws.com https://s3.us-east-1.amazonaws.com; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://api.pelmo.example http://127.0.0.1:3005");
}

// A package build's page reaches the company's service and bucket alone: a package whose service
// was not set must not send passwords to whatever listens on the development port.
TEST(Policy, APackageBuildHasNoDevelopmentServiceAndOnlyTheCompanysBucket) {
  auto s = sample();
  s.storage_host = "https://s3.amazonaws.com/pelmo-acme";
  s.storage_region_host = "https://pelmo-acme.s3.us-east-1.amazonaws.com";
  EXPECT_EQ(shell::content_security_policy(s, /*test_build=*/false),
            "default-src 'self'; "
            "connect-src 'self' https://api.pelmo.example https://s3.amazonaws.com/pelmo-acme/ "
            "https://pelmo-acme.s3.us-east-1.amazonaws.com; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://api.pelmo.example");
  auto list = shell::http_allow_list(s, /*test_build=*/false);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.pelmo.example/api/v1/auth/login", true},
      {"https://updates.pelmo.example/files/pelmo-desktop_1.0.21_amd64.deb", true},
      {"https://s3.amazonaws.com/pelmo-acme/shots/1.jpg?X-Amz-Signature=abc", true},
      {"https://pelmo-acme.s3.us-east-1.amazonaws.com/shots/1.jpg", true},
      {"http://127.0.0.1:3005/api/v1/auth/login", false},
      {"http://localhost:3005/api/v1/auth/login", false},
      {"https://s3.amazonaws.com/attacker/shots/1.jpg", false},
      {"https://s3.amazonaws.com/pelmo-acme-evil/1.jpg", false},
      {"https://s3.amazonaws.com/pelmo-acme/../attacker/1.jpg", false},
      {"https://s3.amazonaws.com/pelmo-acme", false},
      {"https://attacker.s3.us-east-1.amazonaws.com/shots/1.jpg", false},
      {"https://s3.us-east-1.amazonaws.com/attacker/1.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_allowed(list, c.url), c.allowed) << c.url;
  // Nothing configured: nothing to reach.
  EXPECT_TRUE(shell::http_allow_list(pelmo::Settings{}, /*test_build=*/false).empty());
}

TEST(Policy, ServiceOnLoopbackKeepsItsPort) {
  auto s = sample();
  s.api_url = "http://127.0.0.1:4100/api/v1";
  EXPECT_NE(shell::content_security_policy(s, /*test_build=*/true).find("connect-src 'self' http://127.0.0.1:4100 "),
            std::string::npos);
  EXPECT_EQ(shell::origin_of("HTTPS://API.Example:443/x"), "https://api.example");
  EXPECT_EQ(shell::origin_of("not a url"), "");
}

TEST(Policy, UrlAllowList) {
  auto list = shell::http_allow_list(sample(), /*test_build=*/true);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.pelmo.example/api/v1/attendance/me/today", true},
      {"https://API.PELMO.EXAMPLE/anything", true},
      {"https://api.pelmo.example:443/x", true},
      {"http://127.0.0.1:3005/api/v1/health", true},
      {"http://localhost:3005/api/v1/health", true},
      {"https://updates.pelmo.example/velqo-app/linux/x86_64/1.0.20", true},
      {"https://s3.amazonaws.com/bucket/key?X-Amz-Signature=abc", true},
      {"https://s3.us-east-1.amazonaws.com/bucket/key", true},
      {"http://api.pelmo.example/api/v1", false},        // other scheme
      {"https://api.pelmo.example:8443/api/v1", false},  // other port
      {"https://api.pelmo.example.evil.test/", false},   // suffix trick
      {"https://evil.test/?https://api.pelmo.example/", false},
      {"https://user:pw@api.pelmo.example/", false},  // credentials in the URL
      {"http://127.0.0.1:3006/", false},
      {"http://127.0.0.2:3005/", false},
      {"file:///etc/passwd", false},
      {"ftp://api.pelmo.example/", false},
      {"api.pelmo.example/api/v1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_allowed(list, c.url), c.allowed) << c.url;
}

TEST(Policy, EmptySettingsAllowOnlyTheDevelopmentService) {
  pelmo::Settings s;
  auto list = shell::http_allow_list(s, /*test_build=*/true);
  EXPECT_TRUE(shell::url_allowed(list, "http://127.0.0.1:3005/"));
  EXPECT_FALSE(shell::url_allowed(list, "https://s3.amazonaws.com/"));
}

}  // namespace

namespace {

TEST(Policy, OnlyTheEmbeddedInterfaceStaysInTheWindow) {
  using V = shell::NavigationVerdict;
  const auto bundled = shell::embedded_origins(false);
  const auto dev = shell::embedded_origins(true);
  struct Case {
    const char* uri;
    V verdict;      // in a release build
    V dev_verdict;  // in a development build
  } cases[] = {
      {"pelmo://app/index.html", V::load, V::load},
      {"pelmo://app/assets/index-abc.js?x=1#top", V::load, V::load},
      {"PELMO://app/index.html", V::load, V::load},
      {"pelmo://app", V::load, V::load},
      {"pelmo://app.evil.test/index.html", V::refuse, V::refuse},
      {"pelmo://evil/index.html", V::refuse, V::refuse},
      {"pelmo://user@app/index.html", V::refuse, V::refuse},
      {"pelmo://app:81/index.html", V::refuse, V::refuse},
      {"pelmo:app/index.html", V::refuse, V::refuse},
      {"http://127.0.0.1:5180/", V::open_in_browser, V::load},
      {"http://127.0.0.1:5180/src/main.tsx", V::open_in_browser, V::load},
      {"http://localhost:5180/", V::open_in_browser, V::open_in_browser},
      {"http://127.0.0.1:5181/", V::open_in_browser, V::open_in_browser},
      {"https://docs.example.com/spec?id=1", V::open_in_browser, V::open_in_browser},
      {"HTTP://EXAMPLE.COM/", V::open_in_browser, V::open_in_browser},
      {"mailto:someone@example.com", V::refuse, V::refuse},
      {"javascript:alert(1)", V::refuse, V::refuse},
      {"file:///etc/passwd", V::refuse, V::refuse},
      {"data:text/html,<script>1</script>", V::refuse, V::refuse},
      {"blob:pelmo://app/1234", V::refuse, V::refuse},
      {"about:blank", V::refuse, V::refuse},
      {"smb://server/share", V::refuse, V::refuse},
      {"", V::refuse, V::refuse},
      {"not a uri", V::refuse, V::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::judge_navigation(c.uri, bundled), c.verdict) << c.uri;
    EXPECT_EQ(shell::judge_navigation(c.uri, dev), c.dev_verdict) << c.uri << " (development build)";
  }
}

}  // namespace
