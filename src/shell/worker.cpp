#include "shell/worker.h"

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

// The events of one command, handed to the outbox as they are sent.
class OutboxSink : public app::EventSink {
 public:
  OutboxSink(Outbox& outbox, const CommandWorker::EventDelivery& deliver) : outbox_(outbox), deliver_(deliver) {}
  void emit(std::string_view event, const Json& payload) override {
    outbox_.post([deliver = deliver_, e = std::string(event), p = payload] { deliver(e, p); });
  }

 private:
  Outbox& outbox_;
  const CommandWorker::EventDelivery& deliver_;
};

}  // namespace

CommandWorker::CommandWorker(Dispatcher dispatch, Outbox& outbox, EventDelivery deliver)
    : dispatch_(std::move(dispatch)), outbox_(outbox), deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { loop(); });
}

CommandWorker::~CommandWorker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  thread_.join();
}

void CommandWorker::submit(std::string cmd, app::Payload payload, Answer answer) {
  {
    std::lock_guard lock(mu_);
    if (!finishing_ && !stopping_) {
      queue_.push_back(Job{std::move(cmd), std::move(payload), std::move(answer)});
      cv_.notify_one();
      return;
    }
  }
  // Too late: the application is on its way out.
  app::Reply refused{false, dump_compact(Json("The application is closing"))};
  outbox_.post([answer = std::move(answer), refused] { answer(refused); });
}

void CommandWorker::finish(std::string closing_error, std::function<void()> then) {
  std::deque<Job> dropped;
  bool idle;
  {
    std::lock_guard lock(mu_);
    finishing_ = true;
    dropped.swap(queue_);
    idle = !busy_;
    if (!idle) then_ = std::move(then);
  }
  app::Reply refused{false, dump_compact(Json(closing_error))};
  for (auto& job : dropped) {
    outbox_.post([answer = std::move(job.answer), refused] { answer(refused); });
  }
  if (idle) outbox_.post(std::move(then));
}

bool CommandWorker::running_command() const {
  std::lock_guard lock(mu_);
  return busy_;
}

void CommandWorker::loop() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    OutboxSink sink(outbox_, deliver_);
    app::Reply reply{false, dump_compact(Json("Internal error in " + job.cmd))};
    try {
      reply = dispatch_(job.cmd, job.payload, sink);
    } catch (...) {
      // The dispatcher answers a body's failure itself; this only keeps the
      // worker alive if something below it throws anyway.
    }
    outbox_.post([answer = std::move(job.answer), reply = std::move(reply)] { answer(reply); });
    std::function<void()> then;
    {
      std::lock_guard lock(mu_);
      busy_ = false;
      if (finishing_ && then_) then = std::move(then_);
    }
    // Posted after the reply, so the page gets its answer before the end.
    if (then) outbox_.post(std::move(then));
  }
}

}  // namespace quorvane::shell
