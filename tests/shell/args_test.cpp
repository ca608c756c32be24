#include "shell/args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

struct Case {
  const char* args;
  bool ok;
  std::uint64_t value;
};

TEST(Args, UnsignedIntegerConversion) {
  const Case cases[] = {
      {R"({"seconds": 600})", true, 600},
      {R"({"seconds": 0})", true, 0},
      {R"({"seconds": 18446744073709551615})", true, UINT64_MAX},
      {R"({"seconds": 5.0})", true, 5},  // whole, even if written as a fraction
      {R"({"seconds": 1.5})", false, 0},
      {R"({"seconds": -1})", false, 0},
      {R"({"seconds": -0.5})", false, 0},
      {R"({"seconds": 1e300})", false, 0},
      {R"({"seconds": 18446744073709551616.0})", false, 0},
      {R"({"seconds": "600"})", false, 0},
      {R"({"seconds": true})", false, 0},
      {R"({"seconds": null})", false, 0},
      {R"({"seconds": [600]})", false, 0},
      {R"({"Seconds": 600})", false, 0},
      {R"({})", false, 0},
      {R"(null)", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    json args = json::parse(c.args);
    auto r = shell::Args("set_idle_threshold", args).unsigned_int("seconds");
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_NE(r.error().find("seconds"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find("set_idle_threshold"), std::string::npos) << r.error();
    }
  }
}

TEST(Args, UpperBoundNamesTheRange) {
  json args = {{"pid", 4294967296ull}};
  auto r = shell::Args("terminate_process", args).unsigned_int("pid", UINT32_MAX);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("4294967295"), std::string::npos) << r.error();
  args["pid"] = 4294967295ull;
  EXPECT_EQ(*shell::Args("terminate_process", args).unsigned_int("pid", UINT32_MAX), 4294967295ull);
}

TEST(Args, OtherTypes) {
  json args = json::parse(R"({"t": "x", "b": false, "list": ["a", "b"], "mixed": ["a", 1], "nul": null, "n": 3})");
  shell::Args a("cmd", args);
  EXPECT_EQ(*a.text("t"), "x");
  EXPECT_FALSE(a.text("b").ok());
  EXPECT_EQ(*a.boolean("b"), false);
  EXPECT_FALSE(a.boolean("t").ok());
  EXPECT_EQ(*a.text_list("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.text_list("mixed").ok());
  EXPECT_FALSE(a.text_list("t").ok());
  // Nullable arguments: missing and null are none; another type is an error.
  EXPECT_EQ(*a.optional_text("nul"), std::nullopt);
  EXPECT_EQ(*a.optional_text("absent"), std::nullopt);
  EXPECT_EQ(*a.optional_text("t"), "x");
  EXPECT_FALSE(a.optional_text("n").ok());
  EXPECT_EQ(*a.optional_unsigned_int("n"), 3u);
  EXPECT_EQ(*a.optional_unsigned_int("nul"), std::nullopt);
  EXPECT_FALSE(a.optional_unsigned_int("t").ok());
}

TEST(Args, ArgumentsMustBeAnObject) {
  for (const char* text : {"[1]", "\"x\"", "5", "true"}) {
    json args = json::parse(text);
    auto r = shell::Args("get_agent_id", args).check_object();
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find("get_agent_id"), std::string::npos);
  }
  EXPECT_TRUE(shell::Args("get_agent_id", json(nullptr)).check_object().ok());
  EXPECT_TRUE(shell::Args("get_agent_id", json::object()).check_object().ok());
}

TEST(Args, UnknownCommandText) {
  EXPECT_NE(shell::unknown_command("nope").find("unknown command"), std::string::npos);
  // A hostile name is cut, not echoed whole.
  EXPECT_LT(shell::unknown_command(std::string(100000, 'x')).size(), 300u);
}

}  // namespace
