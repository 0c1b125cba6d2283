#pragma once
// Signing releases with the release signing key: key generation, signature
// files, the builds tree and its check. Used by the velmora-release tool and
// by the tests to make fixtures; never linked into the updater itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update_guard/key_file.h"
#include "update_guard/key_material.h"

namespace release_signing {

using update_guard::detail::PkeyPtr;
using Signature = std::array<std::uint8_t, 64>;

// A new Ed25519 key pair.
PkeyPtr generate_key();

// Writes the private key as PKCS#8 PEM, readable by its owner only. Refuses
// to overwrite an existing file. Throws std::runtime_error.
void write_private_key(EVP_PKEY* key, const std::filesystem::path& path);

// Reads a PKCS#8 PEM private key; throws std::runtime_error unless it is an
// Ed25519 key.
PkeyPtr read_private_key(const std::filesystem::path& path);

// The 32-byte public half.
std::array<std::uint8_t, 32> public_key_of(EVP_PKEY* key);

// The key file that the build reads: the public half and the self-test
// signature (over SHA-256 of the self-test message).
update_guard::KeyFile key_file_for(EVP_PKEY* key);

// Ed25519 signature over `message`.
Signature sign_message(EVP_PKEY* key, std::span<const std::uint8_t> message);

// The signature of a resource: over the signed digest of `content` and `context`.
Signature sign_bytes(EVP_PKEY* key, std::string_view content, std::string_view context);
Signature sign_file(EVP_PKEY* key, const std::filesystem::path& file, std::string_view context);

// Writes `file` + ".sig" (64 raw bytes) for `context`; returns its path.
std::filesystem::path write_signature_file(EVP_PKEY* key, const std::filesystem::path& file, std::string_view context);

// One release found in a releases folder.
struct Release {
  std::string version;
  std::filesystem::path archive;
};

// The releases of a folder, oldest first. Each entry is either a folder
// "{version}" holding "patch.zip", or a file "{version}.zip"; entries whose
// name starts with "." are skipped. Throws std::runtime_error for any other
// entry, an ignored or repeated version, and two versions of equal value.
std::vector<Release> find_releases(const std::filesystem::path& releases_dir);

// Lays out a builds tree in `out_dir` (which must be empty or absent):
// "versions" (oldest first) and "{version}/patch.zip" for every release,
// each with its ".sig". Checks the result with verify_tree before returning.
std::vector<Release> publish(EVP_PKEY* key, const std::filesystem::path& releases_dir,
                             const std::filesystem::path& out_dir);

// Checks a builds tree against a public key: the versions list and every
// archive it names, each against its ".sig" and context. Returns one line per
// problem (empty when the tree is sound); `checked` receives the resources
// that verified.
std::vector<std::string> verify_tree(const std::filesystem::path& builds_dir, std::span<const std::uint8_t> public_key,
                                     std::vector<std::string>* checked = nullptr);

}  // namespace release_signing
