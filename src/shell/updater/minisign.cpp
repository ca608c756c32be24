// minisign's formats: a key line is Base64 of "Ed" + key id (8) + Ed25519 key (32); a signature
// line is Base64 of "Ed" or "ED" + key id (8) + signature (64), followed by a trusted comment and
// a global signature over the signature bytes and the trusted comment's text.
#include <sodium.h>

#include <cstring>
#include <fstream>

#include "shell/updater/verify.hpp"

namespace updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

pelmo::Result<std::string> blake2b_512(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return pelmo::fail("cannot read the downloaded file");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return pelmo::fail("cannot read the downloaded file");
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return hash;
}

pelmo::Result<std::string> whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return pelmo::fail("cannot read the downloaded file");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return pelmo::fail("cannot read the downloaded file");
  return data;
}

bool verify(const unsigned char* sig, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.key) == 0;
}

}  // namespace

pelmo::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return pelmo::fail("the signature library failed to start");
  auto file = decode_base64(trim(base64_file));
  if (!file) return pelmo::fail("the update public key is not Base64");
  auto rows = lines(*file);
  if (rows.size() < 2 || !rows[0].starts_with(kUntrusted))
    return pelmo::fail("the update public key is not a minisign public key");
  auto raw = decode_base64(trim(rows[1]));
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0)
    return pelmo::fail("the update public key has the wrong length or algorithm");
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, 32);
  return key;
}

pelmo::Result<std::string> verify_file(const std::filesystem::path& file, std::string_view minisig,
                                       const PublicKey& key) {
  if (!sodium_ready()) return pelmo::fail("the signature library failed to start");
  auto rows = lines(minisig);
  if (rows.size() < 4 || !rows[0].starts_with(kUntrusted) || !rows[2].starts_with(kTrusted))
    return pelmo::fail("the update signature is not a minisign signature");
  auto raw = decode_base64(trim(rows[1]));
  auto global = decode_base64(trim(rows[3]));
  if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64)
    return pelmo::fail("the update signature is malformed");
  if (std::memcmp(raw->data() + 2, key.key_id, 8) != 0) return pelmo::fail("the update is signed with a different key");

  const auto* sig = reinterpret_cast<const unsigned char*>(raw->data() + 10);
  auto algorithm = raw->substr(0, 2);
  pelmo::Result<std::string> message = pelmo::fail("unknown signature algorithm");
  if (algorithm == "ED")
    message = blake2b_512(file);
  else if (algorithm == "Ed")
    message = whole_file(file);
  if (!message) return pelmo::fail(message.error());
  if (!verify(sig, *message, key)) return pelmo::fail("the update's signature does not match");

  // The trusted comment is signed too, so it cannot be swapped onto another file's signature.
  std::string comment(rows[2].substr(kTrusted.size()));
  std::string signed_comment = std::string(raw->data() + 10, 64) + comment;
  if (!verify(reinterpret_cast<const unsigned char*>(global->data()), signed_comment, key))
    return pelmo::fail("the update's trusted comment does not match its signature");
  return comment;
}

}  // namespace updater
