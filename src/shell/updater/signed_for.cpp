#include <fstream>
#include <sstream>

#include "shell/updater/verify.hpp"

namespace updater {
namespace {

constexpr std::string_view kProduct = "pelmo-desktop";
constexpr std::string_view kAllReleases = "all";

}  // namespace

std::string_view kind_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::appimage:
      return "appimage";
    case InstallKind::deb:
      return "deb";
    case InstallKind::binary:
      break;
  }
  return "binary";
}

pelmo::Result<SignedFor> check_signed_for(std::string_view trusted_comment, const Target& target) {
  std::istringstream words{std::string(trusted_comment)};
  std::string product;
  SignedFor claims;
  words >> product >> claims.version >> claims.kind >> claims.arch >> claims.release;
  const bool fits = product == kProduct && !claims.version.empty() && claims.kind == kind_name(target.kind) &&
                    claims.arch == target.arch &&
                    (claims.release == kAllReleases || (!target.release.empty() && claims.release == target.release));
  if (fits) return claims;
  return pelmo::fail("the update is signed for \"" + std::string(trusted_comment) + "\", not for " +
                     std::string(kind_name(target.kind)) + " " + target.arch + " " +
                     (target.release.empty() ? "(unknown release)" : target.release));
}

std::string release_of(std::string_view os_release) {
  std::istringstream lines{std::string(os_release)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("VERSION_CODENAME=")) continue;
    std::string value = line.substr(17);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

std::string this_release() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return release_of(text.str());
  }
  return "";
}

}  // namespace updater
