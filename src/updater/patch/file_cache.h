#pragma once
// What was learned of files by reading them (a parsed state, a verdict),
// kept with the files' path, size and modification time so that a caller who
// asks every few seconds reads them again only when one of those moved.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace updater {

// A file as a cache knows it without reading it.
struct FileStamp {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // as platform::last_write_ns gives it
  bool operator==(const FileStamp&) const = default;

  // Throws std::filesystem::filesystem_error when the file cannot be looked at.
  static FileStamp of(const std::filesystem::path& path);
};

// Whether a file last changed at `mtime_ns` changed more than `settle_time`
// before now (the system clock). As Git treats a racily clean index: a file
// changed within the last moments may be replaced again within the same tick
// of the file system's clock, with the same size, and so with the same stamp.
bool settled(std::int64_t mtime_ns, std::chrono::nanoseconds settle_time);

// One remembered value, learned from `Files` files and kept with their
// stamps. Safe to use from several threads; the learning runs outside the
// lock, so a slow read never holds up another caller's hit.
//
// With a settle time, a value is taken from the cache and kept only while
// every file's last change lies longer ago than that: a file written in the
// last moments is read every time. Without one, any unchanged stamp is
// trusted, a time in the future too.
template <typename Value, std::size_t Files = 1>
class FileCache {
 public:
  using Stamps = std::array<FileStamp, Files>;

  FileCache() = default;
  explicit FileCache(std::chrono::nanoseconds settle_time) : settle_time_(settle_time) {}

  // The value kept for exactly these stamps, else learn(): kept in place of
  // the one before when the files have settled. A failure of learn()
  // propagates and leaves the cache as it was. Take the stamps before
  // reading: a file that changes while it is read has moved on from them, so
  // the next call reads it again.
  template <typename Learn>
  Value get(const Stamps& stamps, Learn&& learn) {
    const bool trusted = all_settled(stamps);
    if (trusted) {
      const std::lock_guard lock(mutex_);
      if (entry_ && entry_->first == stamps) return entry_->second;
    }
    Value value = learn();
    if (trusted) {
      const std::lock_guard lock(mutex_);
      entry_.emplace(stamps, value);
    }
    return value;
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    entry_.reset();
  }

 private:
  bool all_settled(const Stamps& stamps) const {
    if (!settle_time_) return true;
    for (const FileStamp& stamp : stamps) {
      if (!settled(stamp.mtime_ns, *settle_time_)) return false;
    }
    return true;
  }

  const std::optional<std::chrono::nanoseconds> settle_time_;
  std::mutex mutex_;
  std::optional<std::pair<Stamps, Value>> entry_;
};

}  // namespace updater
