#pragma once
// Unpacking a release archive (ZIP) so that no member lands outside the
// destination folder.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "update_protocol/cancel.h"

namespace update_protocol {

// Called after each member has been written: its number (from 1) and the
// number of members, folder entries included.
using ExtractProgress = std::function<void(std::size_t index, std::size_t total)>;

// Creates `destination` with its parents and unpacks every member of the ZIP
// `archive` below it, in central-directory order. Each member is checked just
// before it is written, against the destination with existing links followed;
// "\" counts as a separator and a leading "X:" as a drive on every system, and
// no member is ever written as a symbolic link. Members written before a
// failure stay on disk. Throws std::runtime_error:
//   "Недопустимый путь в архиве: {name}" for a member that would land outside,
//   "Распаковка отменена" when `cancel_event` is set before a member,
//   libzip's own message when the file is not a ZIP archive or is damaged
//   (CRC mismatch included);
// and std::filesystem::filesystem_error for failures of the file system.
void safe_extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  const ExtractProgress& progress = {}, const CancelEvent* cancel_event = nullptr);

namespace detail {
// Whether Windows treats one step of a path specially, so that a file of that
// name cannot be made or is made under another name: a device name ("CON",
// "nul", "COM1", "LPT1.txt": the part before the first dot, blanks at its end
// ignored) or a name ending in a dot or a blank. Such members are refused on
// every system, like "\" and drives.
bool is_windows_special_name(std::string_view step);
}  // namespace detail

}  // namespace update_protocol
