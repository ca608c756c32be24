#include "platform/fake/machine_identity.hpp"

#include <cstddef>
#include <memory>

namespace platform::fake {

MachineIdentity machine_identity(std::vector<std::optional<std::string>> answers) {
  auto next = std::make_shared<std::size_t>(0);
  return [answers = std::move(answers), next]() -> std::optional<std::string> {
    if (answers.empty()) return std::nullopt;
    std::size_t i = *next < answers.size() ? (*next)++ : answers.size() - 1;
    return answers[i];
  };
}

}  // namespace platform::fake
