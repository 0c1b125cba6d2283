#include "copy_content.h"

#include <copyfile.h>

#include <cerrno>
#include <system_error>

namespace platform::posix {

void copy_content(int from, int to, const std::filesystem::path& from_path, const std::filesystem::path& to_path) {
  // fcopyfile clones on APFS and copies inside the system elsewhere.
  if (::fcopyfile(from, to, nullptr, COPYFILE_DATA) != 0) {
    throw std::filesystem::filesystem_error("fcopyfile", from_path, to_path,
                                            std::error_code(errno, std::generic_category()));
  }
}

}  // namespace platform::posix
