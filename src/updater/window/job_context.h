#pragma once
// The seam between the updater window and its background work: the state that
// the window shares with its worker threads, and the shape of a worker body.
// No Qt here; workers never touch a widget.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "update_protocol/cancel.h"
#include "updater/entry/check_latest.h"
#include "updater/entry/host.h"
#include "updater/patch/game_lock.h"
#include "updater/window/window_event.h"

namespace updater {

// Owned by the window; lives until the window has joined its workers.
struct JobContext {
  // The surroundings that the jobs work in, the window's own.
  Host host;
  BuildsUrls urls;
  std::filesystem::path game_dir;
  EventQueue events;                          // workers put, the window's thread takes
  update_protocol::CancelEvent cancel_event;  // set once, when the window closes
  // Written by a worker before it posts the event after which the window
  // reads them ("check_complete", "updated"); the queue orders the two.
  std::string local_version;
  std::string latest_version;
  bool force_patch = false;  // set by the window before the update job starts
  // How long the job waits for another writer of the game folder to finish.
  std::chrono::milliseconds game_lock_wait = GAME_LOCK_WAIT;
  // Told as each step of the update job begins, on the job's thread: "check",
  // "download", "verify", "unpack", "pause", "patch", "copies" (the wait for
  // the copies made while the tool ran), "install", "record", "baseline",
  // then "done". The window sets none; the benchmark of the
  // whole update times the steps with it.
  std::function<void(std::string_view step)> step_started;
};

// A worker thread body. It reports only through ctx.events and stops soon
// after ctx.cancel_event is set.
using JobBody = std::function<void(JobContext&)>;

// The window's two pieces of background work: the version check and the
// update job.
struct WindowJobs {
  JobBody check;
  JobBody update;
};

}  // namespace updater
