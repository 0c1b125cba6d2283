/*
 * Takes a file's stamp and judges whether its last change is old enough to trust.
 */
#include "updater/patch/file_cache.h"

#include "platform/files.h"

namespace updater {

FileStamp FileStamp::of(const std::filesystem::path& path) {
  return {path, std::filesystem::file_size(path), platform::last_write_ns(path)};
}

bool settled(std::int64_t mtime_ns, std::chrono::nanoseconds settle_time) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Strict: a change exactly settle_time ago, or one in the future, is not settled.
  return mtime_ns < now - settle_time.count();
}

}  // namespace updater
