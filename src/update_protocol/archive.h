#pragma once
// Unpacking a release archive (ZIP) so that no member lands outside the
// destination folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"

namespace update_protocol {

// Called on the calling thread after each member has been written, in member
// order: its number (from 1) and the number of members, folder entries
// included.
using ExtractProgress = std::function<void(std::size_t index, std::size_t total)>;

// The most that one archive may unpack to, all members together. A signed
// archive can still be a zip bomb or hold entries that share one data stream;
// no real release comes near this.
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = 4ull * 1024 * 1024 * 1024;

// The failure of an unpacking stopped by its cancel event. It says
// "Распаковка отменена" like any other failure, and is an UpdateCancelled, so
// that every cancellation can be caught as one.
class UnpackCancelled : public std::runtime_error, public UpdateCancelled {
 public:
  UnpackCancelled() : std::runtime_error("Распаковка отменена") {}
};

// Creates `destination` with its parents and unpacks every member of the ZIP
// `archive` below it. Each member is checked just before its file is created,
// in central-directory order, against the destination with existing links
// followed; "\" counts as a separator and a leading "X:" as a drive on every
// system, and no member is ever written as a symbolic link. The data of
// several members is inflated at once, on up to eight threads whatever the
// cores (one more for each large member that would wait; each with its own
// archive handle), but the result is that of unpacking one member after the
// other: members before a failure are whole on disk, the failing member
// stays as far as it got, and files that later members had begun are
// removed. A cancel also stops the members being written and removes every
// file whose progress was not reported yet.
// Throws UnpackCancelled when `cancel_event` is set before a member or while
// one is written, and std::runtime_error:
//   "Недопустимый путь в архиве: {name}" for a member that would land outside,
//   libzip's own message when the file is not a ZIP archive or is damaged
//   (CRC mismatch included);
//   "Архив распаковывается больше чем в {limit} байт: {name}" once the
//   members would write more than `max_bytes` in all (nothing beyond it is
//   written);
// and std::filesystem::filesystem_error for failures of the file system.
void safe_extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  const ExtractProgress& progress = {}, const CancelEvent* cancel_event = nullptr,
                  std::uint64_t max_bytes = MAX_EXTRACTED_BYTES);

// A member that the updater cannot unpack on every system it runs on.
struct UnreadableMember {
  std::string name;  // as stored in the archive
  std::string reason;
};

// The members of `archive` that are encrypted or compressed with a method
// other than Store and Deflate: the Windows build's ZIP reader has no other
// (no Deflate64, bzip2, LZMA, zstd, xz, PPMd), whatever this system's reads.
// Throws libzip's message when the file is not a ZIP archive.
std::vector<UnreadableMember> unreadable_members(const std::filesystem::path& archive);

namespace detail {
// Whether Windows treats one step of a path specially, so that a file of that
// name cannot be made or is made under another name: a device name ("CON",
// "nul", "COM1", "LPT1.txt": the part before the first dot, blanks at its end
// ignored) or a name ending in a dot or a blank. Such members are refused on
// every system, like "\" and drives.
bool is_windows_special_name(std::string_view step);
}  // namespace detail

}  // namespace update_protocol
