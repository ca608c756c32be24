#include "helper_core/paths.hpp"

#include "common/build.hpp"

namespace helper_core {
namespace {

std::string test_override_or(const char* name, const char* system_path) {
  const char* v = pelmo::test_override(name);
  return v ? v : system_path;
}

}  // namespace

std::string socket_path() { return test_override_or("PELMO_HELPER_SOCKET", kSocketPath); }
std::string hosts_path() { return test_override_or("PELMO_HOSTS_FILE", kHostsPath); }

}  // namespace helper_core
