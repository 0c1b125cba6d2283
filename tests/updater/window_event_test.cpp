// The window's event queue and the state it shares with its workers, without
// Qt: these run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/window/job_context.h"
#include "updater/window/window_event.h"

using namespace updater;

TEST(EventQueue, FirstInFirstOutAndEmptyWithoutWaiting) {
  EventQueue q;
  EXPECT_FALSE(q.try_take().has_value());
  q.put(WindowEvent::progress(1, "a"));
  q.put(WindowEvent::of(KIND_CHECK_COMPLETE));
  q.put(WindowEvent::progress(2, "b"));
  EXPECT_EQ(q.try_take(), WindowEvent::progress(1, "a"));
  EXPECT_EQ(q.try_take(), WindowEvent::of(KIND_CHECK_COMPLETE));
  q.put(WindowEvent::of(KIND_UPDATED));
  EXPECT_EQ(q.try_take(), WindowEvent::progress(2, "b"));
  EXPECT_EQ(q.try_take(), WindowEvent::of(KIND_UPDATED));
  EXPECT_FALSE(q.try_take().has_value());
}

// Several producers and one consumer that never waits: every event arrives
// once, and each producer's events arrive in the order it put them.
TEST(EventQueue, ManyProducersOneConsumer) {
  constexpr int PRODUCERS = 4;
  constexpr int PER_PRODUCER = 5000;
  EventQueue q;
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < PER_PRODUCER; ++i) q.put(WindowEvent::progress(i, std::to_string(p)));
    });
  }
  std::vector<int> next(PRODUCERS, 0);
  int received = 0;
  bool in_order = true;
  while (received < PRODUCERS * PER_PRODUCER) {
    auto e = q.try_take();
    if (!e) {
      std::this_thread::yield();
      continue;
    }
    int p = std::stoi(e->text);
    if (*e->value != next[p]) in_order = false;
    next[p] = *e->value + 1;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, std::vector<int>(PRODUCERS, PER_PRODUCER));
  EXPECT_FALSE(q.try_take().has_value());
}

// The hand-over that the window relies on: a worker writes the versions, then
// posts; the reader that took the event sees the writes. The cancel event
// travels the other way.
TEST(JobContext, VersionsWrittenBeforeTheEventAreSeenAfterIt) {
  JobContext ctx;
  ctx.local_version = "1.0";
  std::thread worker([&ctx] {
    ctx.latest_version = "1.3.0";
    ctx.local_version = "1.2.0";
    ctx.events.put(WindowEvent::of(KIND_CHECK_COMPLETE));
    while (!ctx.cancel_event.is_set()) std::this_thread::yield();
    ctx.events.put(WindowEvent::of(KIND_CANCELLED));
  });
  std::optional<WindowEvent> e;
  while (!(e = ctx.events.try_take())) std::this_thread::yield();
  EXPECT_EQ(e->kind, "check_complete");
  EXPECT_EQ(ctx.latest_version, "1.3.0");
  EXPECT_EQ(ctx.local_version, "1.2.0");
  ctx.cancel_event.set();
  worker.join();
  EXPECT_EQ(ctx.events.try_take(), WindowEvent::of(KIND_CANCELLED));
}
