/*
 * Turns a folder of release archives into a signed builds tree, and checks such a tree against a
 * public key. Each signature goes through one path: hash the content, combine the hash with a
 * context string, sign the resulting digest with Ed25519. Verification rebuilds the digest from
 * the same context, so signing and checking must name a resource identically. Publishing collects
 * and vets the releases first, then copies and signs them, and finally runs the verifier over its
 * own output. Failures are thrown as exceptions, except that the verifier gathers most of them as
 * lines of text.
 */
#include "release_signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/files.h"
#include "platform/text.h"
#include "release_check.h"
#include "update_protocol/digest.h"
#include "update_protocol/signed_content.h"
#include "update_protocol/versions.h"

namespace release_signing {

namespace fs = std::filesystem;
using update_guard::detail::Bytes;

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Empties OpenSSL's per-thread error queue into the message, so an old entry can't turn up in the
// report of a later failure. With an empty queue the message is just `what`; two entries give
// "what: first; second".
std::runtime_error openssl_error(const std::string& what) {
  std::string report;
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    report += report.empty() ? ": " : "; ";
    report += text;
  }
  return std::runtime_error(what + report);
}

// Binary mode matters here: newline translation on Windows would change signature bytes and the
// text being parsed.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + platform::utf8(path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only at that
  // point, such as on a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + platform::utf8(path));
}

// A view into the array, not a copy: it must not outlive the signature it was made from.
std::string_view as_text(const Signature& s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

}  // namespace

PkeyPtr generate_key() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw openssl_error("cannot generate an Ed25519 key");
  return key;
}

void write_private_key(EVP_PKEY* key, const fs::path& path) {
  if (fs::exists(path)) throw std::runtime_error(platform::utf8(path) + " exists already; it is not overwritten");
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // No cipher: unencrypted PKCS#8 PEM, protected by the file's permissions.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw openssl_error("cannot encode the private key");
  }
  char* data = nullptr;
  // `data` points into memory the BIO owns, so `bio` has to stay alive until the file is written.
  long size = BIO_get_mem_data(bio.get(), &data);
  // A bare file name has an empty parent path, which create_directories can't be given.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The file is made owner-only before the key is written into it.
  platform::create_owner_only_file(path);
  write_all(path, std::string_view(data, static_cast<std::size_t>(size)));
}

PkeyPtr read_private_key(const fs::path& path) {
  std::string pem = read_all(path);
  // The BIO reads straight from `pem` without copying it. `pem` is declared first and so is
  // destroyed after it.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw openssl_error("cannot read the private key " + platform::utf8(path));
  // The PEM reader accepts other key types too, such as RSA or EC, so the type is tested
  // separately.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error(platform::utf8(path) + " is not an Ed25519 key");
  }
  return key;
}

std::array<std::uint8_t, 32> public_key_of(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> out{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written; anything but
  // 32 is an error.
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != out.size()) {
    throw openssl_error("cannot read the public key");
  }
  return out;
}

Signature sign_message(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  Signature out{};
  std::size_t size = out.size();
  // Ed25519 hashes internally, so the digest argument must be null, and OpenSSL offers it only
  // through the one-shot EVP_DigestSign, not through update and final calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &size, message.data(), message.size()) != 1 || size != out.size()) {
    throw openssl_error("Ed25519 signing failed");
  }
  return out;
}

update_guard::KeyFile key_file_for(EVP_PKEY* key) {
  update_guard::KeyFile file;
  file.public_key = public_key_of(key);
  file.selftest_signature = sign_message(key, update_guard::detail::sha256(update_guard::detail::SELFTEST_MESSAGE));
  return file;
}

// The context ties a signature to one resource: the same bytes signed as "versions" and as
// "1.2/patch.zip" are signed over separately derived digests.
Signature sign_bytes(EVP_PKEY* key, std::string_view content, std::string_view context) {
  return sign_message(key, update_protocol::signed_digest(context, update_protocol::sha256_bytes(content)));
}

Signature sign_file(EVP_PKEY* key, const fs::path& file, std::string_view context) {
  return sign_message(key, update_protocol::signed_digest(context, update_protocol::sha256_file(file)));
}

fs::path write_signature_file(EVP_PKEY* key, const fs::path& file, std::string_view context) {
  fs::path sig = file;
  // `+=` appends to the file name itself, whereas `/=` would add a path component.
  sig += update_protocol::SIGNATURE_SUFFIX;
  write_all(sig, as_text(sign_file(key, file, context)));
  return sig;
}

std::vector<Release> find_releases(const fs::path& releases_dir) {
  if (!fs::is_directory(releases_dir)) throw std::runtime_error(platform::utf8(releases_dir) + " is not a folder");
  // Keyed by the version's text, so a folder "1.2" beside a file "1.2.zip" collides on insertion.
  // The map's text order puts "1.10" before "1.2" and is replaced by the sort below.
  std::map<std::string, Release> by_version;
  for (const fs::directory_entry& entry : fs::directory_iterator(releases_dir)) {
    std::string name = platform::utf8(entry.path().filename());
    if (name.starts_with(".")) continue;
    Release release;
    if (entry.is_directory()) {
      release = {name, entry.path() / "patch.zip"};
      if (!fs::is_regular_file(release.archive)) throw std::runtime_error(name + ": no patch.zip in this folder");
    } else if (entry.is_regular_file() && name.ends_with(".zip")) {
      // Drops the four characters of ".zip": "1.2.zip" has 7, leaving "1.2". A file named just
      // ".zip" was already skipped for its leading dot.
      release = {name.substr(0, name.size() - 4), entry.path()};
    } else {
      throw std::runtime_error(name + ": expected a folder {version} with patch.zip or a file {version}.zip");
    }
    if (!update_protocol::is_version(release.version)) {
      throw std::runtime_error(name + ": \"" + release.version + "\" is not a version (digits and dots)");
    }
    if (update_protocol::IGNORED_VERSIONS.contains(release.version)) {
      throw std::runtime_error(name + ": version " + release.version + " is ignored by the updater");
    }
    if (!by_version.emplace(release.version, release).second) {
      throw std::runtime_error("version " + release.version + " is given twice");
    }
  }
  std::vector<Release> releases;
  for (auto& [version, release] : by_version) releases.push_back(release);
  // The list order of the updater: numbers compare by value, a shorter
  // version before the same one with more groups.
  std::sort(releases.begin(), releases.end(), [](const Release& a, const Release& b) {
    return update_protocol::normalize_version(a.version) < update_protocol::normalize_version(b.version);
  });
  // After sorting, versions of equal value are neighbours, so comparing adjacent pairs finds them
  // all. Identical spellings were refused earlier; what is left to catch is one value written in
  // two ways.
  for (std::size_t i = 1; i < releases.size(); ++i) {
    if (update_protocol::normalize_version(releases[i - 1].version) ==
        update_protocol::normalize_version(releases[i].version)) {
      throw std::runtime_error("versions " + releases[i - 1].version + " and " + releases[i].version +
                               " have the same value");
    }
  }
  if (releases.empty()) throw std::runtime_error(platform::utf8(releases_dir) + " holds no release");
  return releases;
}

std::vector<Release> publish(EVP_PKEY* key, const fs::path& releases_dir, const fs::path& out_dir) {
  std::vector<Release> releases = find_releases(releases_dir);
  if (fs::exists(out_dir) && !fs::is_empty(out_dir)) {
    throw std::runtime_error(platform::utf8(out_dir) + " is not empty: publish into a new folder");
  }
  // Nothing is published that a player could not unpack and patch with.
  std::string refused;
  // Problems of all releases are collected before throwing, so one run reports everything. This
  // happens before anything is created in the output folder.
  for (const Release& release : releases) {
    for (const std::string& problem : check_release_archive(release.version, release.archive)) {
      refused += (refused.empty() ? "" : "\n") + problem;
    }
  }
  if (!refused.empty()) throw std::runtime_error("the updater cannot use this release:\n" + refused);
  fs::create_directories(out_dir);
  std::string versions;
  for (const Release& release : releases) {
    fs::path folder = out_dir / platform::path_from_utf8(release.version);
    fs::create_directories(folder);
    fs::copy_file(release.archive, folder / "patch.zip");
    // Signs the copy, not the source archive, so the signature covers the bytes that ended up in
    // the tree. The context must match the string verify_tree builds from the version list.
    write_signature_file(key, folder / "patch.zip", release.version + "/patch.zip");
    versions += release.version + "\n";
  }
  // Written after every archive and signature, so a run that fails earlier leaves no version list
  // behind.
  write_all(out_dir / "versions", versions);
  write_signature_file(key, out_dir / "versions", "versions");

  // A failure here leaves the written files in place, and the emptiness test above then refuses
  // that folder on the next run.
  std::vector<std::string> problems = verify_tree(out_dir, public_key_of(key));
  if (!problems.empty()) throw std::runtime_error("the published tree does not verify: " + problems.front());
  return releases;
}

std::vector<std::string> verify_tree(const fs::path& builds_dir, std::span<const std::uint8_t> public_key,
                                     std::vector<std::string>* checked) {
  std::vector<std::string> problems;
  // Runs outside the try blocks, so an exception about the key itself reaches the caller instead
  // of becoming a problem line.
  PkeyPtr key = update_guard::detail::make_public_key(public_key);
  // Checks one file against its signature and turns any exception into a line prefixed with the
  // context, letting the caller carry on. Passing `record` as false leaves a verified file out of
  // `checked`, for callers that have more to test first.
  auto check = [&](const fs::path& file, const std::string& context, bool record = true) {
    fs::path sig_path = file;
    sig_path += update_protocol::SIGNATURE_SUFFIX;
    try {
      if (!fs::is_regular_file(file)) throw std::runtime_error("missing");
      if (!fs::is_regular_file(sig_path)) throw std::runtime_error("signature file missing");
      std::string sig = read_all(sig_path);
      if (sig.size() != 64) throw std::runtime_error("signature file is not 64 bytes");
      auto digest = update_protocol::signed_digest(context, update_protocol::sha256_file(file));
      auto report = update_guard::detail::ed25519_verify(
          key.get(), digest, Bytes(reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()));
      // A non-empty result from the verifier means rejection.
      if (report) throw std::runtime_error("signature rejected");
      if (checked && record) checked->push_back(context);
      return true;
    } catch (const std::exception& e) {
      problems.push_back(context + ": " + e.what());
      return false;
    }
  };
  // The list decides which archives are looked at, so nothing in it is used until its signature
  // has verified.
  if (!check(builds_dir / "versions", "versions")) return problems;
  std::vector<std::string> versions;
  try {
    std::string text = read_all(builds_dir / "versions");
    // The byte order mark goes only from the text in memory, after the check: the signature covers
    // the file with the mark included.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    versions = update_protocol::parse_versions(text);
  } catch (const std::exception& e) {
    problems.push_back(std::string("versions: ") + e.what());
    return problems;
  }
  for (const std::string& version : versions) {
    const fs::path archive = builds_dir / platform::path_from_utf8(version) / "patch.zip";
    // An archive whose signature fails is not unpacked; the loop moves on so that the other
    // versions are still reported.
    if (!check(archive, version + "/patch.zip", false)) continue;
    // Signed is not enough: the updater must also be able to unpack it.
    std::vector<std::string> unusable = check_release_archive(version, archive);
    // An archive counts as checked only once it has passed both the signature and the unpacking
    // test.
    if (unusable.empty() && checked) checked->push_back(version + "/patch.zip");
    for (std::string& problem : unusable) problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace release_signing
