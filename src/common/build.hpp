// What only test and demo builds have (the CMake option PELMO_TEST_BUILD): the development
// service on loopback, and environment variables that replace system paths (PELMO_HOSTS_FILE,
// PELMO_HELPER_SOCKET, PELMO_HELPER_LOG, ...). A package build has neither: what it talks to and
// what it writes as root are the build's and the administrator's choice, never the environment's.
#pragma once

#include <cstdlib>

namespace pelmo {

inline constexpr bool kTestBuild = PELMO_TEST_BUILD;

// The variable's value where `test_build` honours it; none in a package build, or when unset or
// empty.
inline const char* test_override(const char* name, bool test_build = kTestBuild) {
  if (!test_build) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace pelmo
