#include "platform/pool.h"

#include <algorithm>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <vector>

#include <tbb/info.h>

namespace quorvane::platform {

namespace {

std::mutex g_mu;
bool g_fitted = false;
int g_cap = 0;

// Threads that start and wait until told to end: how many could start.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void* wait_on(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  std::unique_lock lock(probe->mu);
  probe->cv.wait(lock, [&] { return probe->done; });
  return nullptr;
}

int startable_threads(int wanted) {
  Probe probe;
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(PTHREAD_STACK_MIN, 64 * 1024));
  for (int i = 0; i < wanted; ++i) {
    pthread_t t;
    if (pthread_create(&t, &attr, wait_on, &probe) != 0) break;
    started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard lock(probe.mu);
    probe.done = true;
  }
  probe.cv.notify_all();
  for (pthread_t t : started) pthread_join(t, nullptr);
  return static_cast<int>(started.size());
}

}  // namespace

int fit_pool_to_thread_limit() {
  std::lock_guard lock(g_mu);
  if (g_fitted) return g_cap;
  g_fitted = true;
  struct rlimit lim{};
  if (::getrlimit(RLIMIT_NPROC, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  const int processors = std::max(1, tbb::info::default_concurrency());
  // Room for every worker, one program a command runs, and the one more
  // worker the pool may start beyond its count: the usual pool.
  const int wanted = processors + 1;
  if (startable_threads(wanted) >= wanted) return 0;
  // Less room than that: the pool, capped at a count, was seen to start
  // more workers than the count, so none are asked of it at all.
  g_cap = 1;
  return g_cap;
}

}  // namespace quorvane::platform
