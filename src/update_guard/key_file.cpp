/*
 * Turns key file text into the two byte arrays of a KeyFile and back. parse_key_file cuts the text
 * into lines and hands each value to take_hex, while read_key_file loads the text and puts the
 * path in front of any parse error. The entries may come in either order, but each must appear
 * exactly once.
 */
#include "update_guard/key_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "update_guard/key_material.h"

namespace update_guard {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// N comes from the destination array, so the 32-byte key needs 64 digits and the 64-byte signature
// 128. `out` is written only after the whole value has passed.
template <std::size_t N>
void take_hex(std::string_view name, std::string_view value, std::array<std::uint8_t, N>& out, bool& seen) {
  if (seen) throw std::runtime_error("key file: " + std::string(name) + " given twice");
  auto bytes = detail::unhex(value);
  if (!bytes || bytes->size() != N) {
    throw std::runtime_error("key file: " + std::string(name) + " must be " + std::to_string(N * 2) +
                             " hexadecimal digits");
  }
  std::copy(bytes->begin(), bytes->end(), out.begin());
  seen = true;
}

}  // namespace

KeyFile parse_key_file(std::string_view text) {
  KeyFile key;
  bool have_public = false;
  bool have_signature = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline leaves nothing to parse. npos + 1 would wrap to 0 and read the
    // same text forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // '#' starts a comment only at the front of a line; after a value it becomes part of the
    // value, which unhex then refuses.
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw std::runtime_error("key file: line without '=': " + std::string(line));
    std::string_view name = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (name == "public-key") {
      take_hex(name, value, key.public_key, have_public);
    } else if (name == "selftest-signature") {
      take_hex(name, value, key.selftest_signature, have_signature);
    } else {
      throw std::runtime_error("key file: unknown entry " + std::string(name));
    }
  }
  // The arrays start zeroed, so only these flags tell an absent entry from one that was read.
  if (!have_public) throw std::runtime_error("key file: public-key missing");
  if (!have_signature) throw std::runtime_error("key file: selftest-signature missing");
  return key;
}

KeyFile read_key_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read key file " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return parse_key_file(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

std::string format_key_file(const KeyFile& key) {
  return "# Velmora release key: the public half and its self-test signature.\n"
         "# Made by velmora-release keygen. Holds nothing secret; the build derives\n"
         "# the updater's built-in key from it.\n"
         "public-key = " +
         detail::hex(key.public_key) + "\nselftest-signature = " + detail::hex(key.selftest_signature) + "\n";
}

}  // namespace update_guard
