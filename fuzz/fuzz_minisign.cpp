// Any public key and any signature file: the readers never fail open. The input is a .minisig text,
// a NUL byte, then the signed file's bytes, checked against the test key pair's public key; the
// same text is also read as a public key. A signature that verifies stops verifying once the file
// or the trusted comment changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "shell/updater/updater.hpp"

using namespace updater;

namespace {

using fuzz::check;

std::string base64(std::string_view bytes) { return fuzz::base64(bytes, sodium_base64_VARIANT_ORIGINAL); }

const PublicKey &test_key() {
  static const PublicKey key = [] {
    std::ifstream in(PELMO_FUZZ_KEYS "/test.pub");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_public_key(base64(text.str()));
    if (!parsed) std::abort();
    return *parsed;
  }();
  return key;
}

// The signed file lives in memory; verify_file reads it by path like a download.
struct MemFile {
  int fd = ::memfd_create("fuzz-update", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void put(std::string_view bytes) const {
    check(::ftruncate(fd, 0) == 0);
    check(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
};

void check_key(std::string_view key_file) {
  (void)parse_public_key(key_file);
  if (!parse_public_key(base64(key_file))) return;
  // Accepted only as minisign's two lines: a comment, then "Ed" + key id + key.
  check(key_file.starts_with("untrusted comment:"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const MemFile file;
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string_view minisig = input.substr(0, input.find('\0'));
  const std::string_view signed_bytes =
      minisig.size() < input.size() ? input.substr(minisig.size() + 1) : std::string_view();

  check_key(minisig);

  file.put(signed_bytes);
  auto comment = verify_file(file.path, minisig, test_key());
  if (!comment) return 0;

  std::string changed(signed_bytes);
  if (changed.empty())
    changed = "x";
  else
    changed[changed.size() / 2] ^= 1;
  file.put(changed);
  check(!verify_file(file.path, minisig, test_key()));

  std::string other_comment(minisig);
  auto at = other_comment.find("\ntrusted comment: ");
  check(at != std::string::npos);
  other_comment.insert(at + 18, "x");
  file.put(signed_bytes);
  check(!verify_file(file.path, other_comment, test_key()));
  return 0;
}
