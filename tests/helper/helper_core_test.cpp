#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helper_core/framing.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_core/protocol.hpp"

using namespace helper_core;

namespace {

// A file of fixtures/ (inputs the fuzzer found).
std::string fixture(const char* name) {
  std::ifstream in(std::string(PELMO_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A compact description of a parsed request, so that a table can state what it expects.
std::string describe(const std::optional<Request>& r) {
  if (!r) return "bad";
  if (std::holds_alternative<Ping>(*r)) return "ping";
  if (auto* k = std::get_if<Kill>(&*r)) return "kill " + std::to_string(k->pid);
  std::string out = "write_hosts";
  for (const auto& d : std::get<WriteHosts>(*r).domains) out += " [" + d + "]";
  return out;
}

}  // namespace

TEST(HelperProtocol, ParsesRequestsStrictly) {
  const std::string deep = "{\"op\":\"ping\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string line, expect;
  } cases[] = {
      {R"({"op":"ping"})", "ping"},
      {R"(  {"op":"ping"}  )", "ping"},
      {R"({"op":"kill","pid":42})", "kill 42"},
      {R"({"pid":42,"op":"kill"})", "kill 42"},
      {R"({"op":"kill","pid":18446744073709551615})", "kill 18446744073709551615"},
      {R"({"op":"write_hosts","domains":["a.com","b\nc"]})", "write_hosts [a.com] [b\nc]"},
      {R"({"op":"write_hosts","domains":[]})", "write_hosts"},
      {R"({"op":"ping","extra":{"nested":[1,2]}})", "ping"},
      {"", "bad"},
      {"not json", "bad"},
      {R"({"op":"ping"} {"op":"ping"})", "bad"},
      {R"(["op","ping"])", "bad"},
      {R"("ping")", "bad"},
      {R"({"op":"reboot"})", "bad"},
      {R"({"op":1})", "bad"},
      {R"({"pid":1})", "bad"},
      {R"({"op":"write_hosts"})", "bad"},
      {R"({"op":"write_hosts","domains":"a.com"})", "bad"},
      {R"({"op":"write_hosts","domains":["a.com",1]})", "bad"},
      {R"({"op":"write_hosts","domains":[["a.com"]]})", "bad"},
      {R"({"op":"write_hosts","domains":null})", "bad"},
      {R"({"op":"kill"})", "bad"},
      {R"({"op":"kill","pid":"42"})", "bad"},
      {R"({"op":"kill","pid":-1})", "bad"},
      {R"({"op":"kill","pid":1.0})", "bad"},
      {R"({"op":"kill","pid":18446744073709551616})", "bad"},
      {R"({"op":"kill","pid":1,"pid":2})", "bad"},
      {R"({"op":"ping","op":"ping"})", "bad"},
      {std::string("{\"op\":\"ping\"\0}", 15), "bad"},
      {"{\"op\":\"pi\xFFng\"}", "bad"},
      {deep, "bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_request(c.line)), c.expect) << c.line;
}

TEST(HelperProtocol, WritesTagFirstAndLeavesOutAbsentError) {
  EXPECT_EQ(to_json(Request{Ping{}}), R"({"op":"ping"})");
  EXPECT_EQ(to_json(Request{Kill{7}}), R"({"op":"kill","pid":7})");
  EXPECT_EQ(to_json(Request{WriteHosts{{"a.com", "b\"c"}}}), R"({"op":"write_hosts","domains":["a.com","b\"c"]})");
  EXPECT_EQ(to_json(Request{WriteHosts{{"\xFF"}}}), std::nullopt);
  EXPECT_EQ(to_json(ok_response()), R"({"ok":true})");
  EXPECT_EQ(to_json(error_response("invalid pid")), R"({"ok":false,"error":"invalid pid"})");
  EXPECT_EQ(to_json(error_response("bad \xFF")), R"({"ok":false})");
}

TEST(HelperProtocol, ParsesResponses) {
  struct Case {
    std::string line;
    bool parsed, ok;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"ok":true})", true, true, std::nullopt},
      {R"j({"ok":false,"error":"kill failed (exit Some(1))"})j", true, false, "kill failed (exit Some(1))"},
      {R"({"ok":false,"error":null})", true, false, std::nullopt},
      {R"({"ok":false})", true, false, std::nullopt},
      {R"({"error":"x"})", false, false, std::nullopt},
      {R"({"ok":"true"})", false, false, std::nullopt},
      {R"({"ok":false,"error":3})", false, false, std::nullopt},
      {"garbage", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_response(c.line);
    ASSERT_EQ(r.has_value(), c.parsed) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->ok, c.ok) << c.line;
    EXPECT_EQ(r->error, c.error) << c.line;
  }
}

TEST(HelperFraming, FirstLineDropsItsLineEnd) {
  EXPECT_EQ(first_line("{\"op\":\"ping\"}\r\n{\"op\":\"kill\"}\n"), "{\"op\":\"ping\"}");
  EXPECT_EQ(first_line("no newline"), "no newline");
  EXPECT_EQ(first_line("cr only\r"), "cr only\r");
  EXPECT_EQ(first_line("\n"), "");
}

TEST(HelperFraming, DecodesUtf8ReplacingInvalidSequences) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"b\xC3\xBC"
       "cher",
       "b\xC3\xBC"
       "cher"},
      {"a\xFFz", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},             // overlong form
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"\xE2\x80z", fffd + "z"},             // sequence cut short: one replacement
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"end\xE2\x80", "end" + fffd},  // unfinished at the end of the stream
  };
  for (const auto& c : cases) {
    std::string out;
    Utf8LossyDecoder d;
    d.feed(c.in, out);
    d.finish(out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(HelperFraming, CharacterSplitBetweenChunksStaysWhole) {
  const std::string text = "x\xE2\x80\x94y\xF0\x9F\x98\x80z";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string out;
    Utf8LossyDecoder d;
    d.feed(text.substr(0, cut), out);
    d.feed(text.substr(cut), out);
    d.finish(out);
    EXPECT_EQ(out, text) << "cut at " << cut;
  }
}

TEST(HostsBlock, MarkersAreExact) {
  EXPECT_EQ(kBlockStart.size(), 61u);
  EXPECT_EQ(kBlockEnd.size(), 33u);
}

TEST(HostsBlock, NormalisesDomains) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  HTTPS://www.Example.COM:8443/login?x=1  ", "example.com"},
      {"http://example.com/x", "example.com"},
      {"www.example.com", "example.com"},
      {"example.com?q=1", "example.com"},
      {"https://http://x.com", "x.com"},
      {"www.www.x.com", "www.x.com"},
      {"B\xC3\x9C"
       "CHER.de",
       "b\xC3\xBC"
       "cher.de"},
      {"\xE2\x80\x83"
       "example.org\xE3\x80\x80",
       "example.org"},  // Unicode spaces around
      {"localhost", std::nullopt},
      {"my site.com", std::nullopt},
      {"my\xC2\xA0site.com", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"evil.com\n1.2.3.4 bank.com", std::nullopt},
      {"a#b.com", std::nullopt},
      {std::string("x\0y.com", 7), std::nullopt},
      {"x\x1B.com", std::nullopt},
      // A name written with the root's dot is the same name; an empty label names no host.
      {"example.com.", "example.com"},
      {"www.www./s", std::nullopt},
      {".example.com", std::nullopt},
      {"example..com", std::nullopt},
      {"example.com..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_domain(c.in), c.out) << c.in;
}

TEST(HostsBlock, ComposeKeepsOtherLinesAndReplacesEveryBlock) {
  const std::string S(kBlockStart), E(kBlockEnd);
  const std::string block_a = S + "\n127.0.0.1 a.com\n127.0.0.1 www.a.com\n::1 a.com\n::1 www.a.com\n" + E + "\n";
  struct Case {
    std::string name, current;
    std::vector<std::string> domains;
    std::string expect;
  } cases[] = {
      {"empty file", "", {"a.com"}, "\n" + block_a},
      {"empty file, no domains", "", {}, "\n"},
      {"trailing blank lines collapse", "x\n\n\n", {}, "x\n"},
      {"two blocks both go",
       "x\n" + S + "\nold\n" + E + "\ny\n" + S + "\nold2\n" + E + "\n",
       {"a.com"},
       "x\ny\n" + block_a},
      {"start without end drops the rest", "x\n" + S + "\ny\nz\n", {}, "x\n"},
      {"unusable domains only: no block", "x\n", {"localhost", "", "a b.com"}, "x\n"},
      {"repeats dropped, order kept",
       "x\n",
       {"b.com", "A.com", "b.com", "a.com"},
       "x\n" + S + "\n127.0.0.1 b.com\n127.0.0.1 www.b.com\n::1 b.com\n::1 www.b.com\n" +
           "127.0.0.1 a.com\n127.0.0.1 www.a.com\n::1 a.com\n::1 www.a.com\n" + E + "\n"},
      {"bytes outside the block kept",
       "# caf\xFF\n\t10.0.0.1  host  # note \n",
       {},
       "# caf\xFF\n\t10.0.0.1  host  # note \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_hosts(c.current, c.domains), c.expect) << c.name;
}

TEST(HostsBlock, ReadsBlockDomains) {
  const std::string S(kBlockStart), E(kBlockEnd);
  struct Case {
    std::string name, text;
    std::vector<std::string> expect;
  } cases[] = {
      {"www and bare give one", S + "\n127.0.0.1 www.example.org\n127.0.0.1 example.org\n" + E + "\n", {"example.org"}},
      {"sorted, ::1 ignored", S + "\n127.0.0.1 b.com\n::1 z.com\n  127.0.0.1\ta.com extra\n" + E, {"a.com", "b.com"}},
      {"outside the block ignored",
       "127.0.0.1 out.com\n" + S + "\n127.0.0.1 in.com\n" + E + "\n127.0.0.1 after.com\n",
       {"in.com"}},
      {"no block", "127.0.0.1 localhost\n", {}},
      {"marker with spaces, CRLF", "  " + S + "  \r\n127.0.0.1 a.com\r\n" + E + "\r\n", {"a.com"}},
      {"address alone", S + "\n127.0.0.1\n" + E + "\n", {}},
      {"www. alone names nothing", fixture("hosts_www_alone"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(block_domains(c.text), c.expect) << c.name;
}

TEST(HostsBlock, ReadingAMissingFileGivesEmptyTextButOtherFailuresAreErrors) {
  auto missing = read_hosts_file("/nonexistent-dir/hosts");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");
  auto dir = read_hosts_file("/");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Is a directory");
}
