#pragma once
// One updater window (or launcher wrapper) per logon session.

#include "platform/named_mutex.h"

namespace updater {

inline constexpr wchar_t UPDATER_MUTEX_NAME[] = L"Local\\VelmoraTranslationUpdater";

// On Windows holds the named mutex "Local\VelmoraTranslationUpdater";
// already_running is set when another process created it first. Elsewhere
// there is no such rule and already_running stays false.
class SingleInstance {
 public:
  SingleInstance() : mutex_(UPDATER_MUTEX_NAME), already_running(mutex_.already_existed()) {}
  // Releases the guard; a second call does nothing.
  void close() noexcept {
    mutex_.close();
    released_ = true;
  }
  // Takes the guard again after close(), as a new creation would.
  void reopen() {
    mutex_ = platform::NamedMutex(UPDATER_MUTEX_NAME);
    released_ = false;
  }
  bool holds_handle() const { return mutex_.held(); }
  // Whether close() gave the guard up (and no reopen() took it back since).
  bool released() const { return released_; }

 private:
  platform::NamedMutex mutex_;
  bool released_ = false;

 public:
  const bool already_running;
};

// The guard that this process's window mode holds, if any. Starting the game
// from the done page starts this system again after the launcher swap (as the
// launcher wrapper), which must find the guard free: the window's game start
// (on a worker thread) hands it on first. A second call, or a call without a
// guard, does nothing.
void register_window_guard(SingleInstance* guard) noexcept;
void release_window_guard() noexcept;
// Takes the registered guard back when the game did not start after all, so
// that the open window keeps the single-instance rule. A failure to create
// the mutex leaves the window running unguarded, as at start.
void take_back_window_guard() noexcept;

}  // namespace updater
