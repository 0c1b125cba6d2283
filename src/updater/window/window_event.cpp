/*
 * Builds event records and passes them through a mutex-guarded deque: put appends at the back and
 * try_take removes from the front, so events leave in the order they entered.
 */
#include "window_event.h"

#include <utility>

namespace updater {

WindowEvent WindowEvent::progress(std::optional<int> value, std::string text) {
  WindowEvent e;
  e.kind = KIND_PROGRESS;
  e.value = value;
  e.text = std::move(text);
  return e;
}

WindowEvent WindowEvent::error(std::string heading, std::string details) {
  WindowEvent e;
  e.kind = KIND_ERROR;
  e.heading = std::move(heading);
  e.details = std::move(details);
  return e;
}

WindowEvent WindowEvent::of(std::string_view kind) {
  WindowEvent e;
  e.kind = kind;
  return e;
}

void EventQueue::put(WindowEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::optional<WindowEvent> EventQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  // The record is moved out before pop_front destroys its slot, under one lock, so two callers
  // cannot take the same event.
  WindowEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace updater
