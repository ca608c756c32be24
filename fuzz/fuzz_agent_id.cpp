// Any content of the agent identifier file, on a computer with or without an identity: an accepted
// identifier is the file's own first line, a rejected file is replaced by one that the next start
// accepts, and the identifier is always usable.
//
// The input's first line is the computer's identity: "none", "machine-id:" and the content of
// /etc/machine-id (read as the program reads it), or "id:" and any text; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent_id/agent_id.hpp"
#include "harness.hpp"

namespace {

using fuzz::check;

const std::filesystem::path &data_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pelmo-fuzz-agent-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string read(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const std::filesystem::path &file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool usable(std::string_view id) {
  if (id.size() < 32 || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto f = fuzz::fields(std::string_view(reinterpret_cast<const char *>(data), size), '\n', 2);
  std::optional<std::string> identity;
  if (f[0].starts_with("machine-id:")) {
    identity = platform::parse_machine_id(std::string(f[0].substr(11)));
    if (identity) check(identity->size() == 32 && identity->find_first_not_of("0123456789abcdef") == std::string::npos);
  } else if (f[0].starts_with("id:")) {
    identity = std::string(f[0].substr(3));
  }
  const platform::MachineIdentity machine = [identity] { return identity; };
  const std::string content(f[1]);

  const auto file = data_dir() / "agent_id";
  write(file, content);
  const agent_id::Loaded loaded = agent_id::load_or_create(data_dir(), machine);
  check(usable(loaded.id) && loaded.persisted);

  const std::string after = read(file);
  if (after == content) {
    // Kept: the identifier is one of the file's lines, as stored apart from the white space.
    check(content.find(loaded.id) != std::string::npos);
  } else {
    const auto binding = agent_id::machine_binding(machine);
    check(after == loaded.id + "\n" + (binding ? "machine=" + *binding + "\n" : ""));
  }
  // What this start kept or wrote, the next start accepts unchanged.
  const agent_id::Loaded again = agent_id::load_or_create(data_dir(), machine);
  check(again.id == loaded.id && read(file) == after);
  return 0;
}
