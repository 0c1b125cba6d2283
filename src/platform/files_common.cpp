/*
 * Builds on the primitives that each system supplies (replace_file, discard_staged_copy,
 * entry_kind, last_write_ns) to put staged copies in place, name temporaries and clear away those
 * left behind. The name format ties the last two together: is_temporary_name_for must accept what
 * unique_temporary_for writes, and remove_leftover_temporaries deletes by that answer. A change to
 * the format therefore has to be made in both.
 */
#include "files.h"

namespace platform {

void put_staged_copy(const std::filesystem::path& staged, const std::filesystem::path& to) {
  try {
    replace_file(staged, to);
  } catch (...) {
    // This call is noexcept, so the error passed on below is still the one from replace_file.
    discard_staged_copy(staged);
    throw;
  }
}

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The staging runs first, as the argument: when it throws, nothing has touched `to`.
  put_staged_copy(stage_copy(from, to), to);
}

}  // namespace platform

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::filesystem::path unique_temporary_for(const std::filesystem::path& target) {
  // Random bits, a per-process counter and the clock: two processes (or two
  // threads) never pick the same name, and the exclusive creation catches
  // the one case in 2^64 where they would.
  static std::atomic<unsigned> counter{0};
  // One engine for each thread, since drawing a number changes its state; only the atomic counter
  // is shared.
  thread_local std::mt19937_64 random{
      std::random_device{}() ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char unique[40];
  // Zero padding and the mask fix the length at 16 + 4 digits: 255 with counter 1 gives
  // ".00000000000000ff0001.tmp", and counter 65536 wraps to "0000".
  std::snprintf(unique, sizeof unique, ".%016llx%04x.tmp", static_cast<unsigned long long>(random()),
                counter++ & 0xFFFFu);
  std::filesystem::path name = target.filename();
  name += unique;
  return target.parent_path() / name;
}

bool is_temporary_name_for(const std::filesystem::path& candidate, const std::filesystem::path& target) {
  // Native strings: on Windows wide, so that any name compares as it is.
  using Char = std::filesystem::path::value_type;
  const std::filesystem::path::string_type name = candidate.filename().native();
  const std::filesystem::path::string_type base = target.filename().native();
  // The length test also refuses the target's own name.
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
  const std::basic_string_view<Char> rest = std::basic_string_view<Char>(name).substr(base.size());
  const auto is = [](std::basic_string_view<Char> text, std::string_view ascii) {
    return text.size() == ascii.size() && std::equal(text.begin(), text.end(), ascii.begin(),
                                                     [](Char a, char b) { return a == static_cast<Char>(b); });
  };
  if (is(rest, ".tmp")) return true;
  // "." + 20 hexadecimal digits + ".tmp", as unique_temporary_for writes it.
  constexpr std::size_t DIGITS = 20;
  // The length is compared first, so substr(21) stays within the 25 characters.
  if (rest.size() != 1 + DIGITS + 4 || rest.front() != Char('.') || !is(rest.substr(1 + DIGITS), ".tmp")) {
    return false;
  }
  for (const Char c : rest.substr(1, DIGITS)) {
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
  }
  return true;
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& target, std::chrono::seconds min_age) noexcept {
  std::size_t removed = 0;
  try {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // Matches are gathered before any is deleted, so the folder does not change under the
    // iterator; a listing error keeps those found so far.
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (is_temporary_name_for(it->path(), target)) found.push_back(it->path());
    }
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto min_age_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(min_age).count();
    for (const std::filesystem::path& file : found) {
      if (entry_kind(file) != EntryKind::regular) continue;
      if (min_age_ns > 0) {
        std::int64_t written = 0;
        try {
          written = last_write_ns(file);
        } catch (const std::exception&) {
          // Without a known age the file might be in use, so it stays.
          continue;
        }
        // With a minimum of 60 s, a file written 59 s ago stays; so does one dated in the future,
        // whose age is negative.
        if (now_ns - written < min_age_ns) continue;
      }
      discard_staged_copy(file);
      // The deletion reports no result, so a second look decides whether it counts.
      if (entry_kind(file) == EntryKind::missing) ++removed;
    }
  } catch (...) {
    // Clean-up only.
  }
  return removed;
}

}  // namespace platform

namespace platform::detail {

EntryKind kind_of_windows_attributes(std::uint32_t attributes) noexcept {
  constexpr std::uint32_t DIRECTORY = 0x10, DEVICE = 0x40, REPARSE_POINT = 0x400;
  // Tested first because the bits combine: a junction with 0x410 is a link, not a directory.
  if (attributes & REPARSE_POINT) return EntryKind::link;
  if (attributes & DIRECTORY) return EntryKind::directory;
  if (attributes & DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

}  // namespace platform::detail
