#pragma once
// Signed fixtures made with the test release key (tests/keys), the key that
// every test build of the guard carries.

#include <openssl/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// The test key's private half, loaded once.
EVP_PKEY* test_release_key();

// The 64 signature bytes of `content` for `context`, made with the test key.
std::string test_signature(std::string_view content, std::string_view context);

// Writes root/relative with `content` and root/relative.sig signed for `context`.
void write_signed(const std::filesystem::path& root, const std::string& relative, std::string_view content,
                  std::string_view context);

}  // namespace testing_support
