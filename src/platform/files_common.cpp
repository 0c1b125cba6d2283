#include "files.h"

namespace platform {

void put_staged_copy(const std::filesystem::path& staged, const std::filesystem::path& to) {
  try {
    replace_file(staged, to);
  } catch (...) {
    discard_staged_copy(staged);
    throw;
  }
}

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  put_staged_copy(stage_copy(from, to), to);
}

}  // namespace platform

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace platform {

std::filesystem::path unique_temporary_for(const std::filesystem::path& target) {
  // Random bits, a per-process counter and the clock: two processes (or two
  // threads) never pick the same name, and the exclusive creation catches
  // the one case in 2^64 where they would.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<std::uint64_t>(
                                          std::chrono::steady_clock::now().time_since_epoch().count())};
  char unique[40];
  std::snprintf(unique, sizeof unique, ".%016llx%04x.tmp", static_cast<unsigned long long>(random()),
                counter++ & 0xFFFFu);
  std::filesystem::path name = target.filename();
  name += unique;
  return target.parent_path() / name;
}

}  // namespace platform

namespace platform::detail {

EntryKind kind_of_windows_attributes(std::uint32_t attributes) noexcept {
  constexpr std::uint32_t DIRECTORY = 0x10, DEVICE = 0x40, REPARSE_POINT = 0x400;
  if (attributes & REPARSE_POINT) return EntryKind::link;
  if (attributes & DIRECTORY) return EntryKind::directory;
  if (attributes & DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

}  // namespace platform::detail
