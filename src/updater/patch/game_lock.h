#pragma once
// The one lock of a game folder. Every process of the system that changes the
// game folder (an update or a recovery, the uninstall, the watch agent's
// repairs) holds it for the whole change, so that two of them never write the
// game's files at once. It is the system's folder lock on the game folder
// itself, so it goes with its holder, a killed one included.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder_lock.h"
#include "updater/entry/host.h"
#include "updater/patch/game_layout.h"

namespace updater {

// Who holds the lock; a second writer names the first in its message.
enum class GameWriter { update, recovery, uninstall, agent };

// The lock could not be had in time: another writer holds it. Nothing was changed.
class GameFolderBusyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a second writer waits for the first before it gives up.
inline constexpr std::chrono::milliseconds GAME_LOCK_WAIT{3000};

class GameFolderLock {
 public:
  // Takes the lock of `game_dir` for `writer`, waiting up to `wait` while
  // another holds it; then throws GameFolderBusyError with a Russian message
  // that names the holder (busy_message). Once held, removes the temporary
  // files that killed writers left beside the system's files (those of the
  // host's platform, and the host's settings file). A folder that cannot be
  // locked at all throws std::filesystem::filesystem_error.
  static GameFolderLock take(const std::filesystem::path& game_dir, GameWriter writer, const Host& host,
                             std::chrono::milliseconds wait = GAME_LOCK_WAIT);

  // The same without waiting: nullopt while another writer holds it, or when
  // the folder cannot be locked. Never throws.
  static std::optional<GameFolderLock> try_take(const std::filesystem::path& game_dir, GameWriter writer,
                                                const Host& host) noexcept;

  GameFolderLock(GameFolderLock&& other) noexcept
      : lock_(std::move(other.lock_)), game_dir_(std::exchange(other.game_dir_, {})), writer_(other.writer_) {}
  GameFolderLock& operator=(GameFolderLock&&) = delete;
  GameFolderLock(const GameFolderLock&) = delete;
  GameFolderLock& operator=(const GameFolderLock&) = delete;
  ~GameFolderLock();

 private:
  GameFolderLock(platform::FolderLock lock, std::filesystem::path game_dir, GameWriter writer, const Host& host);
  platform::FolderLock lock_;
  std::filesystem::path game_dir_;
  GameWriter writer_;
};

// The message of a writer that found the game folder held by `holder`
// (nullopt: a holder that did not say who it is).
std::string busy_message(std::optional<GameWriter> holder);

}  // namespace updater
