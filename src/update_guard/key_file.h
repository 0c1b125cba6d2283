#pragma once
// The key file the build reads: the public half of a release signing key and
// the self-test signature made with its private half when the key was
// generated. It holds nothing secret.
//
//   # comment
//   public-key = <64 hex digits>
//   selftest-signature = <128 hex digits>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "update_guard/constants.h"

namespace update_guard {

struct KeyFile {
  std::array<std::uint8_t, detail::KEY_SIZE> public_key{};
  std::array<std::uint8_t, detail::SIGNATURE_SIZE> selftest_signature{};
};

// Parses the text of a key file. Throws std::runtime_error naming the fault.
KeyFile parse_key_file(std::string_view text);
// Reads and parses a key file. Throws std::runtime_error naming the file.
KeyFile read_key_file(const std::filesystem::path& path);
// The text of a key file.
std::string format_key_file(const KeyFile& key);

}  // namespace update_guard
