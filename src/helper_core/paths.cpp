#include "helper_core/paths.hpp"

#include <cstdlib>

namespace helper_core {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

std::string socket_path() { return env_or("PELMO_HELPER_SOCKET", "/var/run/pelmo-helper.sock"); }
std::string hosts_path() { return env_or("PELMO_HOSTS_FILE", "/etc/hosts"); }

}  // namespace helper_core
