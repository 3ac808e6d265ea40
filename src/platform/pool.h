#pragma once
// The data-parallel pool under a limit on processes. The pool starts its
// threads as work comes, and one it cannot start ends the program from inside
// the pool; a user's limit on processes (RLIMIT_NPROC, which counts threads)
// can leave room for fewer threads than the processors ask for.
#include <utility>

#include <tbb/task_arena.h>

namespace quorvane::platform {

// When a limit on processes is set: how many threads the pool may use (the
// calling one included), found once per process by starting as many threads
// as the usual pool takes, plus room for a program a command runs. With that
// room, 0 (the usual pool); without it, 1: the calling thread alone, since a
// pool capped at a count was seen to start more workers than the count.
int fit_pool_to_thread_limit();

// Runs `work` (a command's body) on the usual pool, or, when the threads it
// takes cannot all be started, with every parallel loop on the calling
// thread alone: slower, never cut short.
template <class Work>
auto in_fitted_pool(Work&& work) {
  const int cap = fit_pool_to_thread_limit();
  if (cap == 0) return work();
  tbb::task_arena arena(cap, 1);
  return arena.execute(std::forward<Work>(work));
}

}  // namespace quorvane::platform
