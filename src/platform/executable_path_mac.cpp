#include "system.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

namespace platform {

std::filesystem::path executable_path() {
  // macOS has no /proc: dyld knows the image path, maybe through links.
  std::uint32_t size = 1024;
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {  // too small: size now holds the need
    buffer.resize(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
      throw std::filesystem::filesystem_error("_NSGetExecutablePath",
                                              std::make_error_code(std::errc::filename_too_long));
    }
  }
  return std::filesystem::canonical(std::filesystem::path(buffer.data()));
}

}  // namespace platform
