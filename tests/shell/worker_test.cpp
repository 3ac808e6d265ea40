// One worker thread for every command, and one ordered outbox back to the
// main thread: order, one-at-a-time, events before the reply, and an exit
// that waits for the running command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/reach.h"
#include "shell/worker.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace quorvane::shell;

// The test thread plays the main thread: it drains the outbox when woken.
class MainThread {
 public:
  MainThread() : outbox([this] { wake(); }) {}
  void wake() {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_all();
  }
  // Drains until `done()` holds; the limit only keeps a broken build from
  // hanging the test run.
  bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      {
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, deadline, [&] { return woken; })) return false;
        woken = false;
      }
      outbox.drain();
    }
    return true;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  Outbox outbox;
  std::vector<std::string> seen;  // what reached "the page", in order
};

// Lets a test hold a command inside its body until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  void enter_and_wait() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void wait_entered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

app::Reply ok(const std::string& text) { return app::Reply{true, dump_compact(Json(text))}; }

TEST(Worker, CommandsRunOneAtATimeInArrivalOrderOffTheMainThread) {
  MainThread main;
  std::atomic<int> inside{0}, most{0};
  std::mutex log_mu;
  std::vector<std::string> ran;
  std::atomic<bool> on_main{false};
  const auto main_id = std::this_thread::get_id();
  Dispatcher d = [&](std::string_view name, const app::Payload&, app::EventSink&) {
    int now = ++inside;
    most = std::max(most.load(), now);
    on_main = on_main || std::this_thread::get_id() == main_id;
    std::this_thread::yield();
    {
      std::lock_guard lock(log_mu);
      ran.emplace_back(name);
    }
    --inside;
    return ok(std::string(name));
  };
  std::vector<std::string> answers;
  {
    CommandWorker w(d, main.outbox, [](const std::string&, const Json&) {});
    for (int i = 0; i < 50; ++i) {
      w.submit("c" + std::to_string(i), {}, [&](const app::Reply& r) { answers.push_back(r.json); });
    }
    ASSERT_TRUE(main.pump_until([&] { return answers.size() == 50; }));
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(on_main.load());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ran[i], "c" + std::to_string(i));
    EXPECT_EQ(answers[i], "\"c" + std::to_string(i) + "\"");
  }
}

TEST(Worker, EventsOfACommandArriveBeforeItsReply) {
  MainThread main;
  Dispatcher d = [](std::string_view name, const app::Payload&, app::EventSink& sink) {
    for (int i = 1; i <= 3; ++i) sink.emit("scan-progress", Json(std::string(name) + std::to_string(i)));
    return ok(std::string(name));
  };
  {
    CommandWorker w(d, main.outbox, [&](const std::string& e, const Json& p) {
      main.seen.push_back(e + " " + p.get<std::string>());
    });
    for (const char* c : {"a", "b"}) {
      w.submit(c, {}, [&](const app::Reply& r) { main.seen.push_back("reply " + r.json); });
    }
    ASSERT_TRUE(main.pump_until([&] { return main.seen.size() == 8; }));
  }
  EXPECT_EQ(main.seen, (std::vector<std::string>{"scan-progress a1", "scan-progress a2", "scan-progress a3",
                                                 "reply \"a\"", "scan-progress b1", "scan-progress b2",
                                                 "scan-progress b3", "reply \"b\""}));
}

TEST(Worker, FinishingWaitsForTheRunningCommandAndDropsTheQueue) {
  MainThread main;
  Gate gate;
  std::atomic<int> bodies{0};
  Dispatcher d = [&](std::string_view name, const app::Payload&, app::EventSink&) {
    ++bodies;
    if (name == "slow") gate.enter_and_wait();
    return ok(std::string(name));
  };
  CommandWorker w(d, main.outbox, [](const std::string&, const Json&) {});
  auto record = [&](const app::Reply& r) { main.seen.push_back(r.json); };
  w.submit("slow", {}, record);
  w.submit("queued1", {}, record);
  w.submit("queued2", {}, record);
  gate.wait_entered();
  bool ended = false;
  w.finish("The application is closing", [&] {
    ended = true;
    main.seen.push_back("end");
  });
  w.submit("late", {}, record);
  // The queued and late calls are answered at once; the end waits.
  ASSERT_TRUE(main.pump_until([&] { return main.seen.size() == 3; }));
  EXPECT_FALSE(ended);
  EXPECT_TRUE(w.running_command());
  gate.release();
  ASSERT_TRUE(main.pump_until([&] { return ended; }));
  EXPECT_EQ(main.seen, (std::vector<std::string>{"\"The application is closing\"", "\"The application is closing\"",
                                                 "\"The application is closing\"", "\"slow\"", "end"}));
  EXPECT_EQ(bodies.load(), 1);
}

TEST(Worker, FinishingWhenIdleEndsAtOnce) {
  MainThread main;
  CommandWorker w([](std::string_view, const app::Payload&, app::EventSink&) { return ok("x"); }, main.outbox,
                  [](const std::string&, const Json&) {});
  bool ended = false;
  w.finish("closing", [&] { ended = true; });
  ASSERT_TRUE(main.pump_until([&] { return ended; }));
}

// A command that waits on what never answers (its thread idle, no program
// running) holds Quit only for the still wait: the end goes on without it,
// the worker goes, and what the command sends if it ever comes back reaches
// no one. One that works the whole time is waited for.
TEST(Worker, QuitGoesOnWithoutACommandThatShowsNoSignOfWork) {
  MainThread main;
  auto gate = std::make_shared<Gate>();
  Dispatcher d = [gate](std::string_view name, const app::Payload&, app::EventSink& sink) {
    if (name == "stuck") {
      gate->enter_and_wait();
      sink.emit("late-event", Json("late"));
    } else {
      // Works for a second and a half, well past the still wait.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      volatile unsigned long spin = 0;
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    }
    return ok(std::string(name));
  };
  const auto still = std::chrono::milliseconds(300);
  {
    bool ended = false;
    CommandWorker w(d, main.outbox, [&](const std::string& e, const Json&) { main.seen.push_back(e); }, still);
    w.submit("busy", {}, [&](const app::Reply& r) { main.seen.push_back(r.json); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.finish("closing", [&] {
      ended = true;
      main.seen.push_back("end");
    });
    ASSERT_TRUE(main.pump_until([&] { return ended; }));
    EXPECT_EQ(main.seen, (std::vector<std::string>{"\"busy\"", "end"}));
    EXPECT_FALSE(w.left_command());
  }
  main.seen.clear();
  {
    bool ended = false;
    const auto started = std::chrono::steady_clock::now();
    {
      CommandWorker w(d, main.outbox, [&](const std::string& e, const Json&) { main.seen.push_back(e); }, still);
      w.submit("stuck", {}, [&](const app::Reply& r) { main.seen.push_back(r.json); });
      gate->wait_entered();
      w.finish("closing", [&] {
        ended = true;
        main.seen.push_back("end");
      });
      ASSERT_TRUE(main.pump_until([&] { return ended; }));
      EXPECT_TRUE(w.left_command());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // It comes back after all: nothing of it reaches the page.
    gate->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    main.outbox.drain();
    EXPECT_EQ(main.seen, (std::vector<std::string>{"end"}));
  }
}

// The window's one worker with the program's own commands, in this one
// process, while a folder the scan looks at is a share that stopped: the
// vault's commands and the others answer in turn, each within a few bounds,
// and the end comes at once.
TEST(Worker, AShareThatStoppedHoldsNoCommandOfTheWindow) {
  quorvane::testing::TempDir tmp;
  const std::filesystem::path home = tmp.path() / "home";
  quorvane::testing::write_file(home / "Downloads" / "own.txt", "mine");
  quorvane::testing::write_file(home / "Downloads" / "other.txt", "other");
  quorvane::testing::write_file(home / "Documents" / "notes.txt", "notes");
  quorvane::testing::ScopedEnv env({{"HOME", home.string()}}, {"XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  MainThread main;
  CommandWorker w([](std::string_view name, const app::Payload& p, app::EventSink& sink) {
                    return app::serve(name, p, sink);
                  },
                  main.outbox, [](const std::string&, const Json&) {});
  // After the worker, so that it goes first: a command still waiting on it
  // when the test fails then comes back.
  quorvane::testing::StalledMount share(tmp.path() / "shared", home / "Videos");
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  auto move = [](const std::filesystem::path& p) {
    return app::Payload{Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}, false};
  };
  const std::vector<std::pair<std::string, app::Payload>> calls{
      {"init_vault", app::Payload{Json::object(), false}},
      {"vault_move", move(home / "Downloads" / "own.txt")},
      {"vault_list", app::Payload{Json::object(), false}},
      {"get_item_children", app::Payload{Json{{"path", (home / "Documents").string()}}, false}},
      {"vault_move", move(home / "Downloads" / "other.txt")},
      {"vault_purge", app::Payload{Json::object(), false}},
      {"vault_purge_all", app::Payload{Json::object(), false}},
  };
  std::vector<app::Reply> answers;
  for (const auto& [cmd, payload] : calls) {
    const auto started = std::chrono::steady_clock::now();
    const size_t before = answers.size();
    w.submit(cmd, payload, [&answers](const app::Reply& r) { answers.push_back(r); });
    ASSERT_TRUE(main.pump_until([&] { return answers.size() > before; })) << cmd << " did not answer";
    // Only the first look at the share waits, once in the process.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * quorvane::platform::kPlaceAnswerBound) << cmd;
    EXPECT_TRUE(answers.back().ok) << cmd << ": " << answers.back().json;
  }
  bool ended = false;
  const auto started = std::chrono::steady_clock::now();
  w.finish("closing", [&] { ended = true; });
  ASSERT_TRUE(main.pump_until([&] { return ended; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(home / "Downloads" / "own.txt"));
}

}  // namespace
