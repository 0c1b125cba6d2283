/*
 * Builds test archives with libzip and edits the bytes of finished files. write_zip opens the
 * target, queues the members in order and leaves the real writing to zip_close, so an error can
 * still surface there. From a successful open onwards, libzip failures go through fail, which
 * drops the handle and throws. replace_bytes works on a file already on disk, so it comes after
 * write_zip.
 */
#include "support/zip_writer.h"

#include <zip.h>

#include <stdexcept>

#include "platform/text.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace {

// A Unix symbolic link's mode as ZIP external attributes carry it (S_IFLNK |
// 0777), the same whatever system writes the archive.
constexpr unsigned UNIX_SYMLINK_MODE = 0120777;

[[noreturn]] void fail(zip_t* archive) {
  // Copied before zip_discard, because the text belongs to the archive that zip_discard frees.
  std::string message = zip_strerror(archive);
  zip_discard(archive);
  throw std::runtime_error(message);
}

}  // namespace

void write_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members) {
  if (archive.has_parent_path()) std::filesystem::create_directories(archive.parent_path());
  if (members.empty()) {
    // The end-of-central-directory record with zero entries.
    write_file(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int code = 0;
  // libzip takes file names in UTF-8 on every system.
  zip_t* z = zip_open(platform::utf8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
  }
  for (const ZipMember& m : members) {
    zip_int64_t index;
    if (m.kind == ZipMember::Kind::folder) {
      index = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) fail(z);
      continue;
    }
    // The buffers live in `members` until zip_close has written them.
    zip_source_t* source = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
    if (!source) fail(z);
    index = zip_file_add(z, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // libzip takes over the source only when zip_file_add succeeds; until then it must be freed
      // here.
      zip_source_free(source);
      fail(z);
    }
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(index), m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) !=
        0) {
      fail(z);
    }
    // The mode sits in the upper 16 bits of the attributes: 0120777 is 0xA1FF, which gives
    // 0xA1FF0000.
    if (m.kind == ZipMember::Kind::symlink &&
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(UNIX_SYMLINK_MODE) << 16) != 0) {
      fail(z);
    }
  }
  if (zip_close(z) != 0) fail(z);
}

void replace_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  // Equal lengths keep the offsets and sizes recorded in the archive valid.
  if (from.size() != to.size()) throw std::invalid_argument("replace_bytes needs texts of the same length");
  std::string bytes = read_file(file);
  std::size_t count = 0;
  // The search resumes behind the inserted text, so a replacement is not itself replaced.
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++count;
  }
  if (count == 0) throw std::runtime_error("replace_bytes: text not found");
  write_file(file, bytes);
}

}  // namespace testing_support
