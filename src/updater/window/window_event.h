#pragma once
// What a worker thread tells the window: one record per event, handed over
// through a thread-safe FIFO queue that the window drains on its own thread.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The kinds of event that exist.
inline constexpr std::string_view KIND_CHECK_COMPLETE = "check_complete";
inline constexpr std::string_view KIND_PROGRESS = "progress";
inline constexpr std::string_view KIND_UPDATED = "updated";
inline constexpr std::string_view KIND_UP_TO_DATE = "up_to_date";
inline constexpr std::string_view KIND_CANCELLED = "cancelled";
inline constexpr std::string_view KIND_ERROR = "error";
inline constexpr std::string_view KIND_GAME_STARTED = "game_started";

struct WindowEvent {
  std::string kind;
  std::optional<int> value;  // "progress": percent, or none for a busy bar
  std::string text;          // "progress": the status line
  std::string heading;       // "error"
  std::string details;       // "error"

  static WindowEvent progress(std::optional<int> value, std::string text);
  static WindowEvent error(std::string heading, std::string details);
  static WindowEvent of(std::string_view kind);

  bool operator==(const WindowEvent&) const = default;
};

// Unbounded FIFO queue, safe for any number of threads. Workers put, the
// window takes without ever waiting.
class EventQueue {
 public:
  void put(WindowEvent event);
  // The oldest event, or none when the queue is empty.
  std::optional<WindowEvent> try_take();

 private:
  std::mutex mutex_;
  std::deque<WindowEvent> events_;
};

}  // namespace updater
