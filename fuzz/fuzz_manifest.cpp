// Anything the update server answers: the manifest is read for every kind of installation, a
// version it accepts orders consistently, and a download address passes only when it lies under the
// update host.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "shell/updater/updater.hpp"

using namespace updater;

namespace {

using fuzz::check;

int sign(int v) { return (v > 0) - (v < 0); }

void check_order(const Version &a, const Version &b, const Version &c) {
  check(compare_versions(a, a) == 0);
  check(sign(compare_versions(a, b)) == -sign(compare_versions(b, a)));
  if (compare_versions(a, b) <= 0 && compare_versions(b, c) <= 0) check(compare_versions(a, c) <= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  static const Version current = *parse_version("1.0.20");
  static const Version pre = *parse_version("1.0.21-rc.1");
  static const char *const hosts[] = {"http://127.0.0.1:3005", "https://updates.example.com/base/"};

  for (InstallKind kind : {InstallKind::binary, InstallKind::appimage, InstallKind::deb}) {
    auto manifest = parse_manifest(body, kind);
    if (!manifest) continue;
    auto version = parse_version(manifest->version);
    check(version.ok());
    check_order(*version, current, pre);
    check_order(current, *version, pre);
    if (!manifest->package) continue;
    check(!manifest->package->url.empty() && !manifest->package->signature.empty());
    for (const char *host : hosts) {
      if (!on_update_host(manifest->package->url, host)) continue;
      // The origin is scheme, host and port: nothing may follow it but a path.
      std::string_view h = host;
      std::string_view origin = h.substr(0, h.find('/', h.find("://") + 3));
      check(manifest->package->url.starts_with(std::string(origin) + "/"));
    }
  }
  // The version text alone, as the manifest's "version" field would carry it.
  if (auto v = parse_version(body)) check_order(*v, current, pre);
  return 0;
}
