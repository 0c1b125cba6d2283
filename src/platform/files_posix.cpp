#include "files.h"

#include <cerrno>
#include <cstdio>

namespace platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) replaces the target atomically.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace platform
