// What decides whether a downloaded package may be installed: its version, its minisign signature
// and what the signature's trusted comment says it was signed for. Shared by the application and
// by the helper's root step, which checks its own copy again before the package tool reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace updater {

// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build], an optional leading "v").
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
pelmo::Result<Version> parse_version(std::string_view text);
int compare_versions(const Version& a, const Version& b);  // <0, 0, >0

// How this copy of the application is installed, which decides the package it takes.
enum class InstallKind { binary, appimage, deb };
std::string_view kind_name(InstallKind kind);

// minisign public key: Base64 of the two-line key file.
struct PublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[32];
};
pelmo::Result<PublicKey> parse_public_key(std::string_view base64_file);

std::optional<std::string> decode_base64(std::string_view text);

// Checks `file` against the text of a .minisig file. Both "Ed" (over the file) and "ED" (over
// its BLAKE2b-512 hash) signatures are accepted; the key id and the trusted comment's global
// signature must match too. Gives the trusted comment.
pelmo::Result<std::string> verify_file(const std::filesystem::path& file, std::string_view minisig,
                                       const PublicKey& key);

// What a package was signed for, as scripts/sign-update writes its trusted comment:
// "pelmo-desktop <version> <kind> <arch> <release> <file name>", the release "all" where one
// package serves every release.
struct SignedFor {
  std::string version;
  std::string kind;
  std::string arch;
  std::string release;
};

// The system this copy runs on, which a package must have been signed for.
struct Target {
  InstallKind kind;
  std::string arch;     // as the build names it ("x86_64")
  std::string release;  // VERSION_CODENAME of /etc/os-release, "" when unknown
};

// What the trusted comment claims, once its kind, architecture and release fit the target (a
// package for "all" releases fits every one); else "the update is signed for \"{comment}\", not
// for {kind} {arch} {release}". The version is the caller's to judge.
pelmo::Result<SignedFor> check_signed_for(std::string_view trusted_comment, const Target& target);

// The release this system runs, from an os-release text.
std::string release_of(std::string_view os_release);
std::string this_release();

}  // namespace updater
