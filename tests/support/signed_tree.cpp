/*
 * Writes files with signatures beside them for tests. Every signature here is made with the one
 * key that VELMORA_TEST_KEY_PEM gives.
 */
#include "support/signed_tree.h"

#include "release_signing.h"
#include "support/temp_dir.h"

#ifndef VELMORA_TEST_KEY_PEM
#error "VELMORA_TEST_KEY_PEM must be set by the build"
#endif

namespace testing_support {

EVP_PKEY* test_release_key() {
  // Read at the first call and kept until the process ends; callers borrow the pointer and must
  // not free it.
  static release_signing::PkeyPtr key = release_signing::read_private_key(VELMORA_TEST_KEY_PEM);
  return key.get();
}

std::string test_signature(std::string_view content, std::string_view context) {
  release_signing::Signature s = release_signing::sign_bytes(test_release_key(), content, context);
  // The length is passed because signature bytes may include zeros.
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

void write_signed(const std::filesystem::path& root, const std::string& relative, std::string_view content,
                  std::string_view context) {
  write_file(root / relative, content);
  write_file(root / (relative + ".sig"), test_signature(content, context));
}

}  // namespace testing_support
