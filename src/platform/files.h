#pragma once
// File operations whose Windows form differs from the C++ library's.

#include <filesystem>

namespace platform {

// Puts `from` in place of `to` in one step, replacing an existing `to`, so
// that a reader sees the old or the new file, never a partial one. Throws
// std::filesystem::filesystem_error with the system's message.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform

namespace platform {

// Copies the content of `from` over `to` (replacing it), then its
// modification and access times and its permission bits. The copy is made in
// "<to>.tmp" and put in place by one rename, so `to` is always a whole old or
// new file. Throws std::filesystem::filesystem_error with the system's
// message; `to` then stays as it was.
void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform

namespace platform {

// Windows: asks the system to delete the file or empty folder at the next
// restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT, which needs
// administrator rights). Returns whether the request was accepted. Elsewhere
// there is no such facility: false.
bool delete_at_restart(const std::filesystem::path& path) noexcept;

}  // namespace platform
