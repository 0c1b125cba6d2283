#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <vector>

namespace platform {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse one.
  if (!mkdtemp(buffer.data())) {
    throw std::filesystem::filesystem_error("cannot create temporary folder", std::filesystem::path(pattern),
                                            std::error_code(errno, std::generic_category()));
  }
  return std::filesystem::path(buffer.data());
}

}  // namespace platform
