// The whole update as the player waits for it: the real update job (the
// update window's worker, test-key build) on a game folder of real size,
// with the sample patcher as the patcher tool. Run by bench/run_update.sh.
//
//   update_bench GAME VERSIONS_URL BASE_URL
//
// Prints one "step <name> <seconds>" line per step of the job, in the order
// they ran (check, download, verify, unpack, pause, patch, copies, install,
// record, baseline), and exits 1 unless the job ends with "updated".

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "updater/entry/real_host.h"
#include "updater/window/job_context.h"
#include "updater/window/update_job.h"
#include "updater/window/window_event.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: update_bench GAME VERSIONS_URL BASE_URL\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  updater::JobContext ctx;
  ctx.host = updater::real_host();
  ctx.game_dir = argv[1];
  ctx.urls.versions_url = argv[2];
  ctx.urls.base_url = argv[3];
  updater::load_versions(ctx);
  std::vector<std::pair<std::string, Clock::time_point>> steps;
  ctx.step_started = [&](std::string_view step) { steps.emplace_back(std::string(step), Clock::now()); };

  updater::update_worker(ctx);

  std::string outcome;
  while (auto e = ctx.events.try_take()) {
    if (e->kind != updater::KIND_PROGRESS) outcome = e->kind + (e->details.empty() ? "" : ": " + e->details);
  }
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const std::chrono::duration<double> took = steps[i + 1].second - steps[i].second;
    std::printf("step %s %.3f\n", steps[i].first.c_str(), took.count());
  }
  if (outcome != updater::KIND_UPDATED) {
    std::fprintf(stderr, "update_bench: the job ended with %s\n", outcome.c_str());
    return 1;
  }
  return 0;
}
