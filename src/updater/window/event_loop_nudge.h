#pragma once
// Keeps the GUI thread's event loop turning under Wine.
//
// Qt's Windows event loop hands out posted events (a closed window's quit,
// queued calls, repaint requests, the ticks of precise timers) once per
// pass, and each of its other timers at most once per pass; a pass ends only
// when the message queue is empty and a wait of no time says so. Under
// Wine, on a loaded machine, that wait kept saying "input" while no message
// came (seen here: a window test's pass lasted five minutes), so the window
// stopped updating and a closed window never ended its loop. (One way into
// such a pass, a timer of Qt's own whose messages the pass skipped, is
// mended in the Qt that the Windows build links: scripts/mingw-deps.sh.)
// Other times the loop's wait for messages never ended, although messages
// and timer ticks came (seen here). While a nudge lives, a thread of its own
// interrupts the GUI thread's event dispatcher at every interval, and wakes
// the GUI thread out of that wait: the pass ends, and the loop starts the
// next one, posted events first. On Windows itself the nudge does nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread_waker.h"

class QAbstractEventDispatcher;

namespace updater {

class EventLoopNudge {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{100};

  // Active under Wine only.
  EventLoopNudge();
  // `active` false: no thread at all. Made on the GUI thread, with the
  // application there.
  explicit EventLoopNudge(bool active, std::chrono::milliseconds interval = INTERVAL);
  ~EventLoopNudge();
  EventLoopNudge(const EventLoopNudge&) = delete;
  EventLoopNudge& operator=(const EventLoopNudge&) = delete;

  bool active() const { return thread_.joinable(); }

 private:
  void run(QAbstractEventDispatcher* dispatcher, std::chrono::milliseconds interval);

  platform::ThreadWaker gui_thread_;  // made with the nudge, on the GUI thread
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace updater
