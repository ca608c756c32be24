// The sign-in context: reading the token's expiry, the native refresh, and judging answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "guard_fixture.hpp"

namespace guard_test {
namespace {

using namespace auto_clockout;

// A service answer kept as a file in fixtures/ (inputs the fuzzer found).
std::string fixture(const char* name) {
  std::ifstream in(std::string(PELMO_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TokenExpiry, ReadsOnlyAWholeExpInAnUnpaddedMiddleSegment) {
  const std::string head = base64url(R"({"alg":"HS256"})") + ".";
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::int64_t> exp;
  };
  std::vector<Case> cases = {
      {"whole", token_with({{"exp", 1797000061}}), 1797000061},
      {"negative", token_with({{"exp", -5}}), -5},
      {"largest signed", token_with({{"exp", INT64_MAX}}), INT64_MAX},
      {"one segment after the dot", head + base64url(R"({"exp":7})"), 7},
      {"above the signed range", head + base64url(R"({"exp":9223372036854775808})") + ".s", std::nullopt},
      {"beyond 64 bits", head + base64url(R"({"exp":36893488147419103232})") + ".s", std::nullopt},
      {"fraction", token_with({{"exp", 1797000061.5}}), std::nullopt},
      {"whole-valued float", head + base64url(R"({"exp":1797000061.0})") + ".s", std::nullopt},
      {"text", token_with({{"exp", "1797000061"}}), std::nullopt},
      {"missing", token_with({{"sub", "u1"}}), std::nullopt},
      {"padded", head + base64url(R"({"exp":17970000})") + "==.s", std::nullopt},
      {"standard alphabet", head + "eyJleHAiOjF9+/.s", std::nullopt},
      {"not JSON", head + base64url("exp=1797000061") + ".s", std::nullopt},
      {"not an object", head + base64url("[1797000061]") + ".s", std::nullopt},
      {"no dots", base64url(R"({"exp":1797000061})"), std::nullopt},
      {"empty middle", head + ".s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(token_expiry(c.token), c.exp) << c.name;
}

TEST(Truncate, KeepsThreeHundredCharactersOnCharacterBoundaries) {
  std::string euros;
  for (int i = 0; i < 400; ++i) euros += "€";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {"short", "Not clocked in", "Not clocked in"},
      {"exactly 300", std::string(300, 'a'), std::string(300, 'a')},
      {"1000 ascii", std::string(1000, 'b'), std::string(300, 'b')},
      {"three-byte characters", euros, euros.substr(0, 900)},
      {"multibyte at the cut", std::string(299, 'c') + "é" + "dd", std::string(299, 'c') + "é"},
      {"four-byte at the cut", std::string(299, 'c') + "😀" + "x", std::string(299, 'c') + "😀"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate(c.text), c.want) << c.name;
}

TEST(ApiJson, AcceptsOnlySuccessTrue) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {R"({"success":true,"data":{"clockedIn":true}})", ""},
      {R"({"success":true})", ""},
      {R"({"success":false,"data":{}})", "keep-alive 200: response without success:true"},
      {R"({"success":1})", "keep-alive 200: response without success:true"},
      {R"({"data":{}})", "keep-alive 200: response without success:true"},
      {R"([true])", "keep-alive 200: response without success:true"},
      {"<!doctype html><p>Bad gateway</p>", "keep-alive 200: not an API response (invalid JSON at byte 1)"},
      {R"({"success":true)", "keep-alive 200: not an API response (invalid JSON at byte 16)"},
      {"", "keep-alive 200: not an API response (empty body)"},
      {fixture("number_past_double.json"), "keep-alive 200: not an API response (invalid JSON: a number out of range)"},
  };
  for (const Case& c : cases) {
    auto judged = api_json(HttpAnswer{200, c.body}, "keep-alive");
    if (c.error.empty())
      EXPECT_TRUE(judged.ok()) << c.body;
    else
      EXPECT_EQ(judged.ok() ? std::string("accepted") : judged.error(), c.error) << c.body;
  }
}

TEST(ApiJson, ParseErrorsNeverQuoteTheBody) {
  const std::string secret = "eyJzZWNyZXQiOiJ0b2tlbiJ9";
  auto judged = api_json(HttpAnswer{200, R"({"data":{"accessToken":")" + secret}, "refresh");
  ASSERT_FALSE(judged.ok());
  EXPECT_EQ(judged.error().find(secret), std::string::npos) << judged.error();
}

class AuthTest : public GuardTest {
 protected:
  std::size_t refreshes() { return service.requests_to("/auth/refresh").size(); }
};

TEST_F(AuthTest, TokenWithMoreThanSixtySecondsLeftIsUsedElseRefreshed) {
  world.wall = 1'797'000'000'999;  // whole seconds: 1797000000
  const std::int64_t now = 1'797'000'000;
  struct Case {
    std::string name;
    std::string token;
    bool refreshes;
  };
  std::vector<Case> cases = {
      {"61 s left", token_with({{"exp", now + 61}}), false},
      {"an hour left", token_with({{"exp", now + 3600}}), false},
      {"60 s left", token_with({{"exp", now + 60}}), true},
      {"expired", token_with({{"exp", now - 10}}), true},
      {"fractional exp", token_with({{"exp", now + 3600.5}}), true},
      {"unreadable", "not-a-token", true},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.token);
    std::size_t before = refreshes();
    auto snap = auth_snapshot(world.wall);
    ASSERT_TRUE(snap.ok()) << snap.error();
    EXPECT_EQ(refreshes() - before, c.refreshes ? 1u : 0u);
    EXPECT_EQ(snap->token, c.refreshes ? ScriptedService::kRefreshedAccess : c.token);
    EXPECT_EQ(snap->access_token, c.token) << "the snapshot keeps the copied fields";
  }
  expect_headers_in_order();
  for (auto& r : service.requests_to("/auth/refresh"))
    EXPECT_EQ(r.json(), (nlohmann::json{{"refreshToken", refresh_token}}));
}

TEST_F(AuthTest, RefreshAnswersAndTheirErrors) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;         // empty: success
    std::string kept_refresh;  // the refresh token in the context afterwards
  };
  std::vector<Case> cases = {
      {"both tokens", ok_json({{"accessToken", "new-access-aaaaaaaa"}, {"refreshToken", "new-refresh-bbbbbbbb"}}), "",
       "new-refresh-bbbbbbbb"},
      {"only the access token", ok_json({{"accessToken", "new-access-cccccccc"}}), "", refresh_token},
      {"refresh token not text", ok_json({{"accessToken", "new-access-dddddddd"}, {"refreshToken", 5}}), "",
       refresh_token},
      {"success false", status_body(200, R"({"success":false,"data":{"accessToken":"new-access-eeeeeeee"}})"), "",
       refresh_token},
      {"no access token", ok_json({{"refreshToken", "x"}}), "refresh response missing accessToken", refresh_token},
      {"access token not text", ok_json({{"accessToken", 42}}), "refresh response missing accessToken", refresh_token},
      {"no data", status_body(200, R"({"success":true})"), "refresh response missing accessToken", refresh_token},
      {"html", status_body(200, "<html></html>"), "refresh parse failed: invalid JSON at byte 1", refresh_token},
      {"empty", status_body(200, ""), "refresh parse failed: empty body", refresh_token},
      {"number past a double", status_body(200, fixture("number_past_double.json")),
       "refresh parse failed: invalid JSON: a number out of range", refresh_token},
      {"refused", status_body(401, R"({"message":"refresh token revoked"})"), "refresh request failed: HTTP status 401",
       refresh_token},
      {"redirect", status_body(302, ""), "refresh request failed: HTTP status 302", refresh_token},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in("");
    service.script([&](const SeenRequest& r) -> std::optional<Reply> {
      if (r.path == "/auth/refresh") return c.reply;
      return std::nullopt;
    });
    auto snap = auth_snapshot(world.wall);
    if (c.error.empty()) {
      ASSERT_TRUE(snap.ok()) << snap.error();
      EXPECT_TRUE(snap->token.starts_with("new-access-"));
    } else {
      EXPECT_EQ(snap.ok() ? std::string("ok") : snap.error(), c.error);
    }
    // The next snapshot copies what the context holds now.
    service.script(nullptr);
    auto next = auth_snapshot(world.wall);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->refresh_token, c.kept_refresh);
    EXPECT_EQ(next->access_token, c.error.empty() ? snap->token : std::string());
  }
}

TEST_F(AuthTest, NoContextMeansNoTraffic) {
  for (AuthContextInput input :
       {AuthContextInput{"", "", "", "", ""}, AuthContextInput{service.base(), "a.b.c", "", "acme", "1.0.20"},
        AuthContextInput{"", "a.b.c", "refresh-token-1234", "acme", "1.0.20"}}) {
    set_auth_context(input);
    auto snap = auth_snapshot(world.wall);
    EXPECT_EQ(snap.ok() ? std::string("ok") : snap.error(), "no auth context yet");
  }
  EXPECT_EQ(service.connections(), 0u);
}

// The page may push any address; the refresh token goes to this build's service alone.
TEST_F(AuthTest, TokensGoToThisBuildsServiceAlone) {
  const std::string service_url = "https://api.pelmo.example/api/v1";
  struct Case {
    std::string api_base;
    bool test_build, allowed;
  } cases[] = {
      {service_url, false, true},
      {service_url + "/", false, true},
      {"https://api.pelmo.example.evil.test/api/v1", false, false},
      {"https://evil.test/api/v1", false, false},
      {"http://127.0.0.1:3005/api/v1", false, false},
      {"http://127.0.0.1:4100/api/v1", true, true},
      {"http://localhost:4100/api/v1", true, true},
      {"https://evil.test/api/v1", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_clockout::tokens_may_go_to(c.api_base, service_url, c.test_build), c.allowed)
        << c.api_base << (c.test_build ? " (test build)" : "");
  }
  EXPECT_FALSE(auto_clockout::tokens_may_go_to("", "", false));

  set_auth_context({"http://198.51.100.7/api/v1", "", refresh_token, "acme", "1.0.20"});
  auto snap = auth_snapshot(world.wall);
  ASSERT_FALSE(snap.ok());
  EXPECT_EQ(snap.error(), "the pushed service address is not this build's service: no token is sent there");
}

TEST_F(AuthTest, SignOutDuringARefreshIsNotUndone) {
  sign_in("");
  service.script([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.path == "/auth/refresh") set_auth_context({service.base(), "", "", "", ""});
    return std::nullopt;
  });
  auto snap = auth_snapshot(world.wall);
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_EQ(snap->token, ScriptedService::kRefreshedAccess) << "the call in flight still has its token";
  auto after = auth_snapshot(world.wall);
  EXPECT_EQ(after.ok() ? std::string("ok") : after.error(), "no auth context yet");
}

TEST_F(AuthTest, RefreshWithoutAnAnswer) {
  set_auth_context({"http://127.0.0.1:1/api/v1", "", refresh_token, "acme", "1.0.20"});
  auto snap = auth_snapshot(world.wall);
  ASSERT_FALSE(snap.ok());
  EXPECT_TRUE(snap.error().starts_with("refresh request failed: ")) << snap.error();
  EXPECT_EQ(snap.error().find(refresh_token), std::string::npos);
}

TEST_F(AuthTest, ActiveTaskTravelsInTheSnapshotAndSurvivesANewContext) {
  sign_in();
  set_active_task("project:9");
  sign_in();
  auto snap = auth_snapshot(world.wall);
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->active_task, "project:9");
  set_active_task(std::nullopt);
  EXPECT_EQ(auth_snapshot(world.wall)->active_task, std::nullopt);
}

}  // namespace
}  // namespace guard_test
