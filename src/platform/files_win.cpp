#include "files.h"

#include <windows.h>

namespace platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW with REPLACE_EXISTING is a single rename on the same volume;
  // the C runtime's rename refuses an existing target.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::filesystem::filesystem_error(
        "MoveFileExW", from, to, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

}  // namespace platform
