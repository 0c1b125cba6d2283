#pragma once
// Runs the window's background work without a window, as the tests of the
// update job need it: on a thread of its own, its events collected.

#include <string>
#include <thread>
#include <vector>

#include "release_sandbox.h"
#include "updater/window/job_context.h"
#include "updater/window/update_job.h"
#include "updater/window/window_event.h"

namespace sandbox_testing {

using updater::JobContext;
using updater::WindowEvent;

// Runs one worker body on a thread of its own, as the window does, and
// returns every event it posted.
inline std::vector<WindowEvent> run_job(JobContext& ctx, const updater::JobBody& body) {
  std::thread worker([&] { body(ctx); });
  worker.join();
  std::vector<WindowEvent> events;
  while (auto e = ctx.events.try_take()) events.push_back(*e);
  return events;
}

// The kinds of the events, progress left out.
inline std::vector<std::string> kinds(const std::vector<WindowEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind != "progress") out.push_back(e.kind);
  }
  return out;
}

// The job of the sandbox's game folder with the versions of its settings file.
inline void prepare(JobContext& ctx, ReleaseSandbox& s) {
  ctx.host = s.host;
  ctx.urls = s.urls();
  ctx.game_dir = s.game;
  updater::load_versions(ctx);
}

}  // namespace sandbox_testing
