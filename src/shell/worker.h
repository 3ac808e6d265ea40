#pragma once
// Commands run one at a time, in arrival order, on one worker thread beside
// the GTK main thread, so that the window keeps painting and the tray menu
// keeps answering while a scan runs. Everything a command sends back (its
// events, then its reply) goes through one ordered outbox that the main
// thread empties: the events of a command reach the page before its reply.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "shell/shell.h"

namespace quorvane::shell {

// Work handed to the main thread, run there in the order it was posted.
class Outbox {
 public:
  // `wake` asks the main thread to call drain() soon; it is called once for
  // each batch, from whichever thread posts first.
  explicit Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}
  void post(std::function<void()> item);
  void drain();  // main thread

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> items_;
};

// How long Quit waits for a running command that shows no sign of work:
// its thread used no processor time and ran no program all that while.
inline constexpr std::chrono::milliseconds kStillCommandWait{10000};

class CommandWorker {
 public:
  // Runs on the main thread, in order: an event of a running command, and a
  // command's answer.
  using EventDelivery = std::function<void(const std::string& event, const Json& payload)>;
  using Answer = std::function<void(const app::Reply&)>;

  CommandWorker(Dispatcher dispatch, Outbox& outbox, EventDelivery deliver,
                std::chrono::milliseconds still_wait = kStillCommandWait);
  // Waits for a running command, unless finish() went on without it;
  // queued ones are dropped unanswered.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a command behind the ones already waiting.
  void submit(std::string cmd, app::Payload payload, Answer answer);

  // Takes no further commands: queued ones are answered with `closing_error`,
  // and `then` runs on the main thread once no command is running any more,
  // or once the running one showed no sign of work for `still_wait` (it
  // waits on a place that does not answer): it is then left behind, and
  // nothing it might still send reaches the outbox.
  void finish(std::string closing_error, std::function<void()> then);

  bool running_command() const;
  // Whether finish() went on without the running command.
  bool left_command() const;

  // What the command thread shares with the worker (worker.cpp).
  struct State;

 private:
  struct Job {
    std::string cmd;
    app::Payload payload;
    Answer answer;
  };
  static void loop(const std::shared_ptr<State>& state);
  static void watch(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quorvane::shell
