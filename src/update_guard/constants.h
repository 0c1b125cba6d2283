#pragma once
// The guard's stored constants. They are not written by hand: the build
// generates them from a key file (see tools/guard_constants) into a small
// library, one for the release key and one for the test key, and every
// executable links exactly one of the two.

#include <array>
#include <cstddef>
#include <string_view>

namespace update_guard::detail {

inline constexpr std::size_t SALT_SIZE = 30;
inline constexpr std::size_t TABLE_SIZE = 16;
inline constexpr std::size_t FRAGMENT_COUNT = 4;
inline constexpr std::size_t FRAGMENT_DIGITS = 16;
inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t DIGEST_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;

// The text whose SHA-256 digest the self-test signature signs.
inline constexpr std::string_view SELFTEST_MESSAGE = "Velmora release self-test";
static_assert(SELFTEST_MESSAGE.size() == 25);

using Table = std::array<std::string_view, TABLE_SIZE>;
using Order = std::array<int, FRAGMENT_COUNT>;

extern const std::string_view S;       // mask salt, 30 ASCII bytes
extern const Table TABLE;              // 4 masked key fragments among 12 look-alikes
extern const Order ORDER;              // table positions of fragments 0..3
extern const std::string_view FP;      // SHA-256 of the key, 64 hex digits
extern const std::string_view IFP;     // first 16 hex digits of SHA-256(key || salt)
extern const std::string_view ST_MSG;  // self-test message
extern const std::string_view ST_SIG;  // self-test signature, 128 hex digits

}  // namespace update_guard::detail
