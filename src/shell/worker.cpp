#include "shell/worker.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::shell {

void Outbox::post(std::function<void()> item) {
  bool first;
  {
    std::lock_guard lock(mu_);
    first = items_.empty();
    items_.push_back(std::move(item));
  }
  if (first) wake_();
}

void Outbox::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(items_);
  }
  for (auto& item : batch) item();
}

namespace {

using Clock = std::chrono::steady_clock;

// The signs that the thread `tid` of this process is at work: the processor
// time it used (in nanoseconds), and whether a program it started still
// runs (the program runner bounds those itself). None when the system does
// not tell.
struct Signs {
  std::uint64_t cpu = 0;
  bool program = false;
};
std::optional<Signs> signs_of(long tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  Signs s;
  if (!(schedstat >> s.cpu)) return std::nullopt;
  std::ifstream children(task + "/children");
  std::string pid;
  s.program = static_cast<bool>(children >> pid);
  return s;
}

}  // namespace

// Everything the command thread uses lives here, shared with the thread: a
// thread left behind by a Quit that did not wait for it (it hangs on a place
// that does not answer) finds it still there if it ever comes back, and
// sends nothing any more.
struct CommandWorker::State {
  State(Dispatcher d, Outbox& o, EventDelivery e, std::chrono::milliseconds w)
      : dispatch(std::move(d)), outbox(o), deliver(std::move(e)), still_wait(w) {}
  Dispatcher dispatch;
  Outbox& outbox;
  EventDelivery deliver;
  std::chrono::milliseconds still_wait;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  bool busy = false;
  bool stopping = false;
  bool finishing = false;
  bool left = false;  // Quit went on without the running command
  long tid = 0;
  std::function<void()> then;

  // Posts unless the command was left behind; under `mu`.
  void post_locked(std::function<void()> item) {
    if (!left) outbox.post(std::move(item));
  }
};

namespace {

// The events of one command, handed to the outbox as they are sent.
class OutboxSink : public app::EventSink {
 public:
  explicit OutboxSink(const std::shared_ptr<CommandWorker::State>& state) : state_(state) {}
  void emit(std::string_view event, const Json& payload) override;

 private:
  std::shared_ptr<CommandWorker::State> state_;
};

}  // namespace

void OutboxSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(state_->mu);
  state_->post_locked([deliver = state_->deliver, e = std::string(event), p = payload] { deliver(e, p); });
}

CommandWorker::CommandWorker(Dispatcher dispatch, Outbox& outbox, EventDelivery deliver,
                             std::chrono::milliseconds still_wait)
    : state_(std::make_shared<State>(std::move(dispatch), outbox, std::move(deliver), still_wait)) {
  thread_ = std::thread([state = state_] { loop(state); });
}

CommandWorker::~CommandWorker() {
  bool left;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->queue.clear();
    left = state_->left;
  }
  state_->cv.notify_all();
  // A command left behind may never come back: its thread ends with the
  // process.
  if (left) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void CommandWorker::submit(std::string cmd, app::Payload payload, Answer answer) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->finishing && !state_->stopping) {
      state_->queue.push_back(Job{std::move(cmd), std::move(payload), std::move(answer)});
      state_->cv.notify_one();
      return;
    }
  }
  // Too late: the application is on its way out.
  app::Reply refused{false, dump_compact(Json("The application is closing"))};
  state_->outbox.post([answer = std::move(answer), refused] { answer(refused); });
}

void CommandWorker::finish(std::string closing_error, std::function<void()> then) {
  std::deque<Job> dropped;
  bool idle;
  {
    std::lock_guard lock(state_->mu);
    state_->finishing = true;
    dropped.swap(state_->queue);
    idle = !state_->busy;
    if (!idle) state_->then = std::move(then);
  }
  app::Reply refused{false, dump_compact(Json(closing_error))};
  for (auto& job : dropped) {
    state_->outbox.post([answer = std::move(job.answer), refused] { answer(refused); });
  }
  if (idle) {
    state_->outbox.post(std::move(then));
    return;
  }
  // The running command finishes first while it is at work; one that shows
  // no sign of work for a while waits on something that may never answer
  // (a share whose server stopped), and the end goes on without it, as after
  // a kill at that point: the vault's own recovery settles what it left.
  std::thread([state = state_] { watch(state); }).detach();
}

void CommandWorker::watch(const std::shared_ptr<State>& state) {
  std::optional<Signs> last;
  Clock::time_point since = Clock::now();
  while (true) {
    long tid;
    {
      std::unique_lock lock(state->mu);
      if (state->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !state->busy; })) return;
      tid = state->tid;
    }
    const std::optional<Signs> now = signs_of(tid);
    if (!now) return;  // nothing to tell work from a wait by: the end waits
    if (!last || now->cpu != last->cpu || now->program) {
      last = now;
      since = Clock::now();
      continue;
    }
    if (Clock::now() - since < state->still_wait) continue;
    std::lock_guard lock(state->mu);
    if (!state->busy) return;
    std::cerr << "quorvane: the running command shows no sign of work (a place it reads may not answer); "
                 "closing without it"
              << std::endl;
    if (state->then) state->outbox.post(std::move(state->then));
    state->then = nullptr;
    state->left = true;
    return;
  }
}

bool CommandWorker::running_command() const {
  std::lock_guard lock(state_->mu);
  return state_->busy;
}

bool CommandWorker::left_command() const {
  std::lock_guard lock(state_->mu);
  return state_->left;
}

void CommandWorker::loop(const std::shared_ptr<State>& state) {
  {
    std::lock_guard lock(state->mu);
    state->tid = static_cast<long>(::syscall(SYS_gettid));
  }
  while (true) {
    Job job;
    {
      std::unique_lock lock(state->mu);
      state->cv.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping || state->left) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
      state->busy = true;
    }
    OutboxSink sink(state);
    app::Reply reply{false, dump_compact(Json("Internal error in " + job.cmd))};
    try {
      reply = state->dispatch(job.cmd, job.payload, sink);
    } catch (...) {
      // The dispatcher answers a body's failure itself; this only keeps the
      // worker alive if something below it throws anyway.
    }
    std::lock_guard lock(state->mu);
    state->post_locked([answer = std::move(job.answer), reply = std::move(reply)] { answer(reply); });
    state->busy = false;
    state->cv.notify_all();
    // Posted after the reply, so the page gets its answer before the end.
    if (state->finishing && state->then) state->post_locked(std::move(state->then));
    state->then = nullptr;
    if (state->left) return;
  }
}

}  // namespace quorvane::shell
