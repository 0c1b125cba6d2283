#pragma once
// Copying a file's bytes from one open file to another by the system's
// fastest means. Linux and macOS differ here; CMake picks the twin
// (copy_content_linux.cpp or copy_content_mac.cpp).

#include <filesystem>

namespace platform::posix {

// Copies everything from the start of `from` (open for reading) into `to`
// (open for writing, empty). Linux first asks the file system to share the
// blocks (FICLONE, a copy-on-write clone where the file system has them),
// then copies inside the kernel (copy_file_range), and reads and writes
// only where neither works. Throws std::filesystem::filesystem_error naming
// `from_path` and `to_path`.
void copy_content(int from, int to, const std::filesystem::path& from_path, const std::filesystem::path& to_path);

}  // namespace platform::posix
