#pragma once
// Telling a copy of this system's executable, of any version, from the
// game's own launcher: every build carries a fixed byte string.

#include <filesystem>
#include <string_view>

namespace updater {

// The byte string that every build of the system's executable carries (this
// constant itself, compiled in where the test below is linked).
inline constexpr std::string_view SYSTEM_EXECUTABLE_MARK = "velmora-translation-updater:executable-mark";

// Whether the regular file at `path` carries SYSTEM_EXECUTABLE_MARK. Throws
// std::filesystem::filesystem_error when it cannot be read, and for a link or
// a special file.
bool carries_executable_mark(const std::filesystem::path& path);

}  // namespace updater
