#pragma once
// Private temporary folders.

#include <filesystem>
#include <string>

namespace platform {

// Creates a new, empty folder directly inside the system's temporary folder
// whose name is `prefix` followed by a random suffix. The folder did not exist
// before (it is never an existing folder or link taken over) and only the
// current user may enter it. `prefix` must be a plain name (no separators).
// Throws std::filesystem::filesystem_error on failure.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace platform
