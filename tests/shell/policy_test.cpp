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
  EXPECT_EQ(shell::content_security_policy(sample()),
            "default-src 'self'; "
            "connect-src 'self' https://api.pelmo.example http://127.0.0.1:3005 "
            "https://s3.amazonaws.com https://s3.us-east-1.amazonaws.com; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://api.pelmo.example http://127.0.0.1:3005");
}

TEST(Policy, ServiceOnLoopbackKeepsItsPort) {
  auto s = sample();
  s.api_url = "http://127.0.0.1:4100/api/v1";
  EXPECT_NE(shell::content_security_policy(s).find("connect-src 'self' http://127.0.0.1:4100 "),
            std::string::npos);
  EXPECT_EQ(shell::origin_of("HTTPS://API.Example:443/x"), "https://api.example");
  EXPECT_EQ(shell::origin_of("not a url"), "");
}

TEST(Policy, UrlAllowList) {
  auto list = shell::http_allow_list(sample());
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
      {"http://api.pelmo.example/api/v1", false},         // other scheme
      {"https://api.pelmo.example:8443/api/v1", false},   // other port
      {"https://api.pelmo.example.evil.test/", false},    // suffix trick
      {"https://evil.test/?https://api.pelmo.example/", false},
      {"https://user:pw@api.pelmo.example/", false},      // credentials in the URL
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
  auto list = shell::http_allow_list(s);
  EXPECT_TRUE(shell::url_allowed(list, "http://127.0.0.1:3005/"));
  EXPECT_FALSE(shell::url_allowed(list, "https://s3.amazonaws.com/"));
}

}  // namespace
