#pragma once
// Writes real ZIP archives with libzip for the tests.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ZipMember {
  enum class Kind { file, folder, symlink };
  std::string name;     // stored as given (UTF-8); a folder gets its trailing "/" from libzip
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::file;
  bool deflate = false;  // stored uncompressed unless set
};

// Writes `members` in this order (which is also the central directory's),
// creating the archive's folder.
// Throws std::runtime_error with libzip's message. libzip removes an archive
// without members instead of writing it, so an empty archive is written as
// its end record alone.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

// Replaces every occurrence of `from` by `to` (same length) in a file's bytes:
// lets a test forge what libzip refuses to write, such as a duplicate name.
void replace_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to);

}  // namespace testing_support
