#include "files.h"

namespace platform {

void put_staged_copy(const std::filesystem::path& staged, const std::filesystem::path& to) {
  try {
    replace_file(staged, to);
  } catch (...) {
    discard_staged_copy(staged);
    throw;
  }
}

void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  put_staged_copy(stage_copy(from, to), to);
}

}  // namespace platform
