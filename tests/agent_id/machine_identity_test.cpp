#include <gtest/gtest.h>

#include "platform/fake/machine_identity.hpp"
#include "platform/machine_identity.hpp"

namespace {

struct MachineIdCase {
  const char* content;
  std::optional<std::string> identity;
};

TEST(MachineIdentity, ParsesMachineIdFile) {
  const MachineIdCase cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef"},
      {"00000000000000000000000000000000\n", std::nullopt},
      {"0123456789abcdef0123456789abcde\n", std::nullopt},
      {"0123456789abcdef0123456789abcdef0\n", std::nullopt},
      {"0123456789abcdef0123456789abcdeg\n", std::nullopt},
      {"uninitialized\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_machine_id(c.content), c.identity) << c.content;
}

TEST(MachineIdentity, FakeAnswersInTurnThenRepeatsTheLast) {
  auto identity = platform::fake::machine_identity({"aa", std::nullopt, "bb"});
  EXPECT_EQ(identity(), "aa");
  EXPECT_EQ(identity(), std::nullopt);
  EXPECT_EQ(identity(), "bb");
  EXPECT_EQ(identity(), "bb");
  EXPECT_EQ(platform::fake::machine_identity({})(), std::nullopt);
}

}  // namespace
