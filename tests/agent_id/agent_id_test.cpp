#include "agent_id/agent_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "common/temp_dir.hpp"
#include "file_log/file_log.hpp"
#include "platform/fake/machine_identity.hpp"

namespace {

using pelmo::testing::read_file;
using pelmo::testing::read_lines;
using pelmo::testing::write_file;

const std::string kHere = "0123456789abcdef0123456789abcdef";
const std::string kHereBinding = "01527c9731f0ff55";  // FNV-1a 64 of kHere
const std::string kElsewhere = "fedcba9876543210fedcba9876543210";
const std::string kStored = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f8a9b0c";
const std::regex kFreshId("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A data directory and a log file of this test's own.
class AgentIdTest : public ::testing::Test {
 protected:
  void SetUp() override { log_to(tmp / "log"); }

  void log_to(const std::filesystem::path& dir) {
    log_dir = dir;
    file_log::init(dir);
  }

  // The messages this test's records left in the log, without time stamp, level and target.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (auto& line : read_lines(log_dir / "pelmo-desktop.log")) {
      auto at = line.find("[app_lib::agent_id] ");
      EXPECT_NE(at, std::string::npos) << line;
      if (at != std::string::npos) out.push_back(line.substr(at + 20));
    }
    return out;
  }
  bool logged(const std::string& text) const {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  pelmo::testing::TempDir tmp;
  std::filesystem::path log_dir;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path file = data / "agent_id";
};

TEST(MachineBinding, IsZeroPaddedFnv1aOfTheLowerCasedIdentity) {
  using platform::fake::machine_identity;
  EXPECT_EQ(agent_id::machine_binding(machine_identity({""})), "cbf29ce484222325");
  EXPECT_EQ(agent_id::machine_binding(machine_identity({"foobar"})), "85944171f73967e8");
  EXPECT_EQ(agent_id::machine_binding(machine_identity({"FooBar"})), "85944171f73967e8");
  EXPECT_EQ(agent_id::machine_binding(machine_identity({kHere})), kHereBinding);
  EXPECT_EQ(agent_id::machine_binding(machine_identity({std::nullopt})), std::nullopt);
}

struct FileCase {
  const char* name;
  std::string content;
  std::optional<std::string> identity;
  std::optional<std::string> accepted;  // none: replaced by a new identifier
  std::string reason;                   // logged reason for a replacement; empty: no line
};

TEST_F(AgentIdTest, StoredFileIsAcceptedOrReplaced) {
  const std::string bound = kStored + "\nmachine=" + kHereBinding + "\n";
  const std::string id31 = "3f2a9c1e7b4d4e8a9c215d6e7f8a9b0";
  const std::string id64(64, 'a');
  const FileCase cases[] = {
      {"bound here", bound, kHere, kStored, ""},
      {"crlf and trailing blanks", kStored + " \r\nmachine=" + kHereBinding + "\t \r\n", kHere, kStored, ""},
      {"leading blank lines", "\n \r\n\t\n" + bound, kHere, kStored, ""},
      {"upper case kept", "ABCDEF00-1111-4222-8333-444455556666\nmachine=" + kHereBinding + "\n", kHere,
       "ABCDEF00-1111-4222-8333-444455556666", ""},
      {"64 characters", id64 + "\nmachine=" + kHereBinding + "\n", kHere, id64, ""},
      {"other lines before the binding", kStored + "\nnote=x\n\nmachine=" + kHereBinding, kHere, kStored, ""},
      {"copied profile", bound, kElsewhere, std::nullopt, "created on a different machine (copied profile?)"},
      {"first binding line decides", kStored + "\nmachine=0\nmachine=" + kHereBinding + "\n", kHere, std::nullopt,
       "created on a different machine (copied profile?)"},
      {"not bound", kStored + "\n", kHere, std::nullopt, "not bound to this machine"},
      {"no identity, not bound", kStored + "\n", std::nullopt, kStored, ""},
      {"no identity, any binding", kStored + "\nmachine=whatever\n", std::nullopt, kStored, ""},
      {"31 characters", id31 + "\nmachine=" + kHereBinding + "\n", kHere, std::nullopt, "malformed"},
      {"65 characters", id64 + "a\n", kHere, std::nullopt, "malformed"},
      {"underscore", "3f2a9c1e_7b4d-4e8a-9c21-5d6e7f8a9b0c\n", kHere, std::nullopt, "malformed"},
      {"empty", "", kHere, std::nullopt, "malformed"},
      {"blank lines only", "\n  \r\n\n", std::nullopt, std::nullopt, "malformed"},
      {"over-long", kStored + "\n" + std::string(1 << 20, 'x') + "\nmachine=" + kHereBinding + "\n", kHere,
       std::nullopt, "malformed"},
      {"not text", "\xff\xfe" + kStored + "\n", kHere, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelmo::testing::TempDir dir;
    log_to(dir / "log");
    auto path = dir / "agent_id";
    write_file(path, c.content);

    auto loaded = agent_id::load_or_create(dir.path(), platform::fake::machine_identity({c.identity}));

    EXPECT_TRUE(loaded.persisted);
    if (c.accepted) {
      EXPECT_EQ(loaded.id, *c.accepted);
      EXPECT_EQ(read_file(path), c.content);  // an accepted file is never rewritten
      EXPECT_EQ(log_lines().size(), c.identity ? 0u : 1u);
      continue;
    }
    EXPECT_TRUE(std::regex_match(loaded.id, kFreshId)) << loaded.id;
    std::string binding = c.identity ? *agent_id::machine_binding(platform::fake::machine_identity({c.identity})) : "";
    EXPECT_EQ(read_file(path), c.identity ? loaded.id + "\nmachine=" + binding + "\n" : loaded.id + "\n");
    EXPECT_EQ(logged("[agent_id] " + path.string() + ": " + c.reason + " — generating a new id"), !c.reason.empty());
    EXPECT_TRUE(logged("[agent_id] created new agent id at " + path.string()));
  }
}

TEST_F(AgentIdTest, MissingFileIsCreatedWithItsDirectory) {
  auto loaded = agent_id::load_or_create(data / "deeper", platform::fake::machine_identity({kHere}));
  EXPECT_TRUE(loaded.persisted);
  EXPECT_EQ(read_file(data / "deeper" / "agent_id"), loaded.id + "\nmachine=" + kHereBinding + "\n");
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[agent_id] created new agent id at " + (data / "deeper" / "agent_id").string()});
  // The next run reads back what this one wrote.
  EXPECT_EQ(agent_id::load_or_create(data / "deeper", platform::fake::machine_identity({kHere})).id, loaded.id);
}

TEST_F(AgentIdTest, WithoutIdentityTheFileHasNoBinding) {
  auto loaded = agent_id::load_or_create(data, platform::fake::machine_identity({std::nullopt}));
  EXPECT_EQ(read_file(file), loaded.id + "\n");
  EXPECT_TRUE(logged("[agent_id] no machine identity available — the stored id can't be checked against this machine"));
}

// Root writes through any permission bits, so the unwritable directory is one under a file.
TEST_F(AgentIdTest, UnwritableDirectoryGivesADifferentInMemoryIdEachRun) {
  write_file(tmp / "plain-file", "x");
  auto dir = tmp / "plain-file" / "data";
  auto identity = platform::fake::machine_identity({kHere});
  auto first = agent_id::load_or_create(dir, identity);
  auto second = agent_id::load_or_create(dir, identity);
  EXPECT_FALSE(first.persisted);
  EXPECT_FALSE(second.persisted);
  EXPECT_NE(first.id, second.id);
  std::string line = "[agent_id] cannot persist agent id to " + (dir / "agent_id").string() + " (" +
                     std::make_error_code(std::errc::not_a_directory).message() +
                     ") — using an in-memory id for this run";
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

TEST_F(AgentIdTest, NoDataDirectoryGivesAnInMemoryId) {
  auto loaded = agent_id::load_or_create(std::nullopt, platform::fake::machine_identity({kHere}));
  EXPECT_FALSE(loaded.persisted);
  EXPECT_TRUE(std::regex_match(loaded.id, kFreshId));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[agent_id] no app data dir — using an in-memory id for this run"});
}

TEST_F(AgentIdTest, InitPublishesTheLoadedId) {
  write_file(file, kStored + "\nmachine=" + kHereBinding + "\n");
  agent_id::WriteOnce cell;
  agent_id::init(cell, data, platform::fake::machine_identity({kHere}));
  EXPECT_EQ(agent_id::get_agent_id(cell), kStored);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[agent_id] agent id " + kStored + " (persisted: true)"});
}

TEST_F(AgentIdTest, RequestBeforeInitWinsAndInitOnlyLogs) {
  agent_id::WriteOnce cell;
  std::string early = agent_id::get_agent_id(cell);
  EXPECT_TRUE(std::regex_match(early, kFreshId));
  EXPECT_EQ(agent_id::get_agent_id(cell), early);

  agent_id::init(cell, data, platform::fake::machine_identity({kHere}));
  EXPECT_EQ(agent_id::get_agent_id(cell), early);
  // The file keeps the identifier this init created, for the next run.
  std::string stored = read_lines(file).at(0);
  EXPECT_NE(stored, early);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "[agent_id] requested before init — using an in-memory id",
                             "[agent_id] created new agent id at " + file.string(),
                             "[agent_id] init after first use — keeping " + early,
                         }));
}

TEST(AgentIdCell, ConcurrentFirstRequestsAgreeOnOneId) {
  agent_id::WriteOnce cell;
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&cell, &s] { s = agent_id::get_agent_id(cell); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
}

TEST(AgentIdProcess, GetBeforeInitCreatesOneId) {
  std::string id = agent_id::get_agent_id();
  EXPECT_TRUE(std::regex_match(id, kFreshId)) << id;
  EXPECT_EQ(agent_id::get_agent_id(), id);
}

TEST(NewAgentId, HasTheRandomUuidLayoutAndDoesNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    std::string id = agent_id::new_agent_id();
    ASSERT_TRUE(std::regex_match(id, kFreshId)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
}

TEST(RandomU64, DiffersAcrossCallsAndThreads) {
  std::set<std::uint64_t> values;
  for (int i = 0; i < 1000; ++i) values.insert(agent_id::random_u64(7));
  std::vector<std::uint64_t> other(4);
  std::vector<std::thread> threads;
  for (auto& v : other) threads.emplace_back([&v] { v = agent_id::random_u64(7); });
  for (auto& t : threads) t.join();
  values.insert(other.begin(), other.end());
  EXPECT_EQ(values.size(), 1004u);
  // Every bit takes both values: no stuck bits from a narrow source.
  std::uint64_t any = 0, all = ~0ull;
  for (auto v : values) any |= v, all &= v;
  EXPECT_EQ(any, ~0ull);
  EXPECT_EQ(all, 0ull);
}

}  // namespace
