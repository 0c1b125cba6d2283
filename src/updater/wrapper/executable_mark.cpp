/*
 * Searches a file for the mark's bytes after refusing everything but a regular file.
 */
#include "updater/wrapper/executable_mark.h"

#include "platform/files.h"
#include "updater/agent/translation_marker.h"

namespace updater {

namespace fs = std::filesystem;

bool carries_executable_mark(const fs::path& path) {
  // Tested before the search, so a link throws instead of being followed.
  if (platform::entry_kind(path) != platform::EntryKind::regular) {
    throw fs::filesystem_error("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
  }
  return detail::file_contains(path, SYSTEM_EXECUTABLE_MARK);
}

}  // namespace updater
