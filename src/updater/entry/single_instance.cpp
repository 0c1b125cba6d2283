#include "updater/entry/single_instance.h"

namespace updater {

namespace {
// Set and cleared by the main thread before and after the window mode; in
// between only the window's game-start worker touches it.
SingleInstance* window_guard = nullptr;
}  // namespace

void register_window_guard(SingleInstance* guard) noexcept { window_guard = guard; }

void release_window_guard() noexcept {
  if (window_guard) window_guard->close();
}

void take_back_window_guard() noexcept {
  if (!window_guard || !window_guard->released()) return;
  try {
    window_guard->reopen();
  } catch (...) {
  }
}

}  // namespace updater
