#include "platform/machine_identity.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

namespace platform {

std::optional<std::string> parse_machine_id(const std::string& content) {
  std::string id;
  for (char c : content) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (id.size() != 32 || id.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return id;
}

std::optional<std::string> machine_identity() {
  std::ifstream in("/etc/machine-id");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_machine_id(text.str());
}

}  // namespace platform
