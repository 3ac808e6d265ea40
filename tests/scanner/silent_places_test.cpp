// Places that stop answering where a command reads the place itself: a
// scanned location, a drilled folder, a repository whose git configuration
// is a pipe. Each command answers without the place, names it where its
// answer can, and the next command runs. Every command runs in a child with
// a time limit: one that waits on the place fails the test, never hangs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <thread>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/process.h"
#include "scan_test_support.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::testing::answer_within;
using quorvane::testing::make_sparse_file;
using quorvane::testing::StalledMount;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class Commands {
 public:
  explicit Commands(std::map<std::string, std::string> env) : env_(std::move(env)) {}
  // The command's reply; a command that did not answer in time fails the test.
  Json run(const std::string& command, const std::string& args = "") const {
    auto a = answer_within(std::chrono::seconds(20), command, args, env_);
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    if (!a.answered) return Json();
    return Json::parse(a.reply, nullptr, false);
  }

 private:
  std::map<std::string, std::string> env_;
};

std::vector<std::string> names_in(const Json& items, const std::string& category = "") {
  std::vector<std::string> out;
  for (const auto& i : items)
    if (category.empty() || i["category"] == category) out.push_back(i["name"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// What a reply says it left out: each place that did not answer.
Json left_out(const std::vector<fs::path>& places) {
  Json list = Json::array();
  for (const fs::path& p : places)
    list.push_back({{"place", p.string()}, {"reason", "does not answer (the file system it lies on stopped responding)"}});
  return list;
}

// Shares that stopped answering mounted at scan locations themselves (one of
// them a folder the large-file and duplicate searches read too).
class SilentLocations : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sparse_file(home / "Downloads" / "own.bin", 2 * MiB);
    make_sparse_file(shared / "theirs.bin", 5 * MiB);
    for (const fs::path& at : {home / "Desktop", home / "Music", home / "AppData" / "Local" / "Temp"}) {
      mounts.push_back(std::make_unique<StalledMount>(shared, at));
      if (!mounts.back()->stalled()) {
        reason = mounts.back()->reason();
        return;
      }
    }
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
  fs::path shared = t.path() / "shared";
  Commands commands{{{"HOME", home.string()}, {"PATH", tools.path_value()}}};
  std::vector<std::unique_ptr<StalledMount>> mounts;  // after `t`: gone before it is
  std::optional<std::string> reason;
};

TEST_F(SilentLocations, TheWalkingCommandsAnswerWithoutThemAndTheDrillDownNamesThem) {
  if (reason) GTEST_SKIP() << *reason;
  for (const char* command : {"scan_storage", "scan_storage_with_progress", "scan_storage"}) {
    Json scan = commands.run(command);
    if (scan.is_null()) continue;
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    EXPECT_EQ(names_in(scan["value"]["items"]), std::vector<std::string>{"own.bin"}) << command;
    // The reply says what it left out, and why.
    EXPECT_EQ(scan["left_out"], left_out({home / "AppData" / "Local" / "Temp", home / "Desktop", home / "Music"}))
        << command;
  }
  for (const fs::path& silent : {home / "Desktop", home / "Desktop" / "sub"}) {
    Json children = commands.run("get_item_children", Json{{"path", silent.string()}}.dump());
    if (children.is_null()) continue;
    EXPECT_EQ(children, (Json{{"ok", false},
                              {"error", "Cannot read directory: " + (home / "Desktop").string() +
                                            " does not answer (the file system it lies on stopped responding)"}}));
  }
  Json large = commands.run("find_large_files", R"({"minSizeMb":1})");
  if (!large.is_null()) {
    EXPECT_EQ(names_in(large["value"]), std::vector<std::string>{"own.bin"}) << large.dump();
    EXPECT_EQ(large["left_out"], left_out({home / "Desktop", home / "Music"}));
  }
  for (const char* command : {"detect_duplicates", "find_archive_candidates"}) {
    Json found = commands.run(command);
    if (!found.is_null()) EXPECT_EQ(found, (Json{{"ok", true}, {"value", Json::array()}, {"left_out", left_out({home / "Desktop"})}})) << command;
  }
  // The next command runs.
  Json downloads = commands.run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
  if (!downloads.is_null()) EXPECT_EQ(names_in(downloads["value"]), std::vector<std::string>{"own.bin"});
}

// A share at a scan location that wakes after some seconds (a disk spinning
// up, a server coming back) is slow, not dead: the scan waits for it and
// answers with what it holds, leaving nothing out.
TEST(SlowLocation, AShareThatWakesAfterSomeSecondsIsScannedInFull) {
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  const fs::path home = t.path() / "home";
  make_sparse_file(home / "Downloads" / "own.bin", 2 * MiB);
  make_sparse_file(t.path() / "shared" / "theirs.bin", 5 * MiB);
  StalledMount desktop(t.path() / "shared", home / "Desktop");
  if (!desktop.stalled()) GTEST_SKIP() << desktop.reason();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    desktop.resume();
  });
  const Commands commands{{{"HOME", home.string()}, {"PATH", tools.path_value()}}};
  Json scan = commands.run("scan_storage");
  waker.join();
  ASSERT_FALSE(scan.is_null());
  EXPECT_EQ(names_in(scan["value"]["items"]), (std::vector<std::string>{"own.bin", "theirs.bin"})) << scan.dump();
  EXPECT_FALSE(scan.contains("left_out")) << scan.dump();
}

// In one long-lived process, as the window runs its commands: the home on a
// file system of its own, a link in its Downloads to a share whose server is
// stopped. The drill of the link names the share; after it every other
// place of the home answers in full, and the replies that leave the share
// out say so.
class InProcess {
 public:
  Json run(const std::string& command, const Json& args = Json::object()) {
    struct Quiet : app::EventSink {
      void emit(std::string_view, const Json&) override {}
    };
    auto reply = std::make_shared<std::promise<std::string>>();
    auto answered = reply->get_future();
    std::thread([reply, command, args] {
      Quiet sink;
      reply->set_value(app::serve(command, app::Payload{args, false}, sink).object_text_open() + "}");
    }).detach();
    if (answered.wait_for(std::chrono::seconds(25)) != std::future_status::ready) {
      ADD_FAILURE() << command << " " << args.dump() << " did not answer within 25 s";
      return Json();
    }
    return Json::parse(answered.get(), nullptr, false);
  }
};

TEST(SilentShareLink, OneSilentShareSilencesNothingElseInTheSameProcess) {
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  const fs::path home = t.path() / "home";
  quorvane::testing::ScopedTmpfs home_fs(home, 64);
  if (!home_fs.mounted()) GTEST_SKIP() << "cannot mount here: " << home_fs.error();
  make_sparse_file(home / "Documents" / "report.bin", 3 * MiB);
  make_sparse_file(home / "Downloads" / "own.bin", 2 * MiB);
  const fs::path share = t.path() / "nas";
  StalledMount nas(t.path() / "shared", share);
  if (!nas.stalled()) GTEST_SKIP() << nas.reason();
  fs::create_directory_symlink(share, home / "Downloads" / "nas-link");
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()}, {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}}};
  InProcess window;
  ASSERT_EQ(window.run("init_vault")["ok"], true);

  Json drill = window.run("get_item_children", {{"path", (home / "Downloads" / "nas-link").string()}});
  EXPECT_EQ(drill, (Json{{"ok", false},
                         {"error", "Cannot read directory: " + share.string() +
                                       " does not answer (the file system it lies on stopped responding)"}}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Json documents = window.run("get_item_children", {{"path", (home / "Documents").string()}});
    EXPECT_EQ(names_in(documents["value"]), std::vector<std::string>{"report.bin"}) << documents.dump();
    Json scan = window.run("scan_storage");
    EXPECT_EQ(names_in(scan["value"]["items"]), (std::vector<std::string>{"own.bin", "report.bin"})) << scan.dump();
    EXPECT_FALSE(scan.contains("left_out")) << scan.dump();
    Json large = window.run("find_large_files", {{"minSizeMb", 1}});
    EXPECT_EQ(names_in(large["value"]), (std::vector<std::string>{"own.bin", "report.bin"})) << large.dump();
    Json moved = window.run("vault_move", {{"path", (home / "Documents" / "report.bin").string()},
                                           {"retentionDays", 14}, {"category", "Documents"}});
    EXPECT_EQ(moved["ok"], true) << moved.dump();
    Json listed = window.run("vault_list");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    for (const auto& entry : listed["value"]) window.run("vault_restore", {{"id", entry["id"]}});
  }
}

// A share that answers the first look and the listing of its folder, and
// stops deep inside while a walk is under way there: its server is stopped
// the moment it opens a folder far below the share's top. The scan and the
// drill-down give that walk up once it has made no progress for the bound,
// and answer without what lies there: only the share is left out.
class StallDeepInside : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sparse_file(home / "Downloads" / "own.bin", 2 * MiB);
    make_sparse_file(shared / "project" / "big.bin", 3 * MiB);
    for (int k = 0; k < 20; ++k)
      for (int f = 0; f < 20; ++f)
        write_file(deep / ("sub" + std::to_string(k)) / ("f" + std::to_string(f)), "x");
  }
  void TearDown() override {
    unmount();
    // Once the share answers again, every command's process ends.
    for (pid_t pid : started_) {
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
  }

  // The command's reply, as soon as it is written. A process with a thread
  // that the stopped server took a request from cannot end (nor be killed)
  // until the server answers it: the reply is what the command owes, and
  // the process is reaped once the share answers again.
  Json reply(const std::string& command, const std::string& args = "") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Json();
    std::vector<std::string> words{QUORVANE_INVOKE, command};
    if (!args.empty()) words.push_back(args);
    std::vector<std::string> env{"HOME=" + home.string(), "PATH=" + tools.path_value()};
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, QUORVANE_INVOKE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      ADD_FAILURE() << "cannot start " << QUORVANE_INVOKE;
      return Json();
    }
    started_.push_back(pid);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const size_t end = text.find('\n');
    EXPECT_NE(end, std::string::npos) << command << " " << args << " did not answer within 20 s";
    if (end == std::string::npos) return Json();
    return Json::parse(text.substr(0, end), nullptr, false);
  }
  std::vector<pid_t> started_;

  // What an answer that left the share out says of it.
  std::string left_out_share() const {
    return Json::array({{{"place", (home / "Documents").string()},
                         {"reason", "does not answer (the file system it lies on stopped responding)"}}})
        .dump();
  }

  // Mounts the share at the Documents location, answering until something
  // opens `watched` through it (the `nth` time, counting from 1).
  bool mount(const fs::path& watched_path = {}, int nth = 1) {
    const fs::path watched = watched_path.empty() ? deep : watched_path;
    unmount();
    share_ = std::make_unique<StalledMount>(shared, home / "Documents", false);
    if (!share_->mounted_and_answering()) {
      reason = share_->reason();
      return false;
    }
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_ < 0 || ::inotify_add_watch(watch_, watched.c_str(), IN_OPEN) < 0) {
      reason = "inotify is not available here";
      return false;
    }
    quit_ = false;
    watcher_ = std::thread([this, nth] {
      int seen = 0;
      while (!quit_) {
        struct pollfd p{watch_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        alignas(struct inotify_event) char buf[4096];
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
          // The watched place itself, not an entry of a watched folder.
          if ((ev->mask & IN_OPEN) && ev->len == 0) ++seen;
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
        if (seen >= nth) {
          share_->stop();
          return;
        }
      }
    });
    return true;
  }
  void unmount() {
    quit_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
    share_.reset();
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
  fs::path shared = t.path() / "shared";
  fs::path deep = shared / "project" / "a" / "b" / "c" / "deep";
  Commands commands{{{"HOME", home.string()}, {"PATH", tools.path_value()}}};
  std::unique_ptr<StalledMount> share_;  // after `t`: gone before it is
  int watch_ = -1;
  std::atomic<bool> quit_{false};
  std::thread watcher_;
  std::optional<std::string> reason;
};

TEST_F(StallDeepInside, TheScanAndTheDrillDownLeaveOutOnlyTheShare) {
  if (!mount()) GTEST_SKIP() << *reason;
  Json scan = reply("scan_storage");
  EXPECT_TRUE(share_->stalled()) << "the walk never reached the deep folder";
  if (!scan.is_null()) {
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    EXPECT_EQ(names_in(scan["value"]["items"]), std::vector<std::string>{"own.bin"});
    EXPECT_EQ(scan["left_out"], Json::parse(left_out_share())) << scan.dump();
  }
  if (!mount()) GTEST_SKIP() << *reason;
  Json children = reply("get_item_children", Json{{"path", (home / "Documents").string()}}.dump());
  EXPECT_TRUE(share_->stalled()) << "the walk never reached the deep folder";
  if (!children.is_null()) {
    EXPECT_EQ(children, Json::parse(R"({"ok":true,"value":[],"left_out":)" + left_out_share() + "}"));
  }
}

// Each read of a location or a drilled folder on the share may be the one
// that stops: its own listing (the look before it opens it first), or what
// the walks reach below it.
TEST_F(StallDeepInside, AStallAtAnyReadOfTheShareHoldsTheCommandOnlyForTheBound) {
  struct Case {
    std::string what;
    fs::path watched;
    int nth;
    std::string command;
  };
  const std::string drill = Json{{"path", (home / "Documents").string()}}.dump();
  const fs::path key_store = shared / "keys.jks";
  const fs::path git_head = shared / "project" / ".git" / "HEAD";
  // The first look opens the place once before the command reads it.
  const std::vector<Case> cases{
      {"the location's own listing", shared, 2, "scan_storage"},
      {"the drilled folder's own listing", shared, 2, "get_item_children"},
      {"an entry's own facts", key_store, 1, "scan_storage"},
      {"a child's own facts", key_store, 1, "get_item_children"},
      {"git on an entry", git_head, 1, "scan_storage"},
      {"git on a child", git_head, 1, "get_item_children"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " (" + c.command + ")");
    unmount();
    if (c.watched == key_store) make_sparse_file(key_store, 2 * MiB);
    else fs::remove(key_store);
    if (c.watched == git_head && !fs::exists(git_head)) {
      if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
      platform::RunOptions o;
      o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
      ASSERT_EQ(platform::run_program("git", {"-C", (shared / "project").string(), "init", "-q"}, o).exit_code, 0);
    }
    if (!mount(c.watched, c.nth)) GTEST_SKIP() << *reason;
    const auto start = std::chrono::steady_clock::now();
    Json r = reply(c.command, c.command == "get_item_children" ? drill : "");
    EXPECT_TRUE(share_->stalled()) << "the command never reached the read";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (r.is_null()) continue;
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["left_out"], Json::parse(left_out_share())) << r.dump();
    if (c.command == "scan_storage") EXPECT_EQ(names_in(r["value"]["items"]), std::vector<std::string>{"own.bin"});
    else EXPECT_EQ(r["value"], Json::array()) << r.dump();
  }
}

// A repository whose configuration is a pipe: git would wait for a writer
// that never comes.
TEST(SilentGitFiles, ARepositoryWhoseGitFilesArePipesHoldsNoCommand) {
  if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  const fs::path home = t.path() / "home";
  const Commands commands{{{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"GIT_CONFIG_NOSYSTEM", "1"},
                           {"PATH", tools.path_value()}}};
  // Besides the pipes, a share that stopped answering mounted in the work
  // tree: git's status would walk into it.
  for (const char* piped : {"config", "HEAD", "share"}) {
    SCOPED_TRACE(piped);
    const fs::path repo = home / "Downloads" / (std::string("repo-") + piped);
    fs::create_directories(repo);
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
    ASSERT_EQ(platform::run_program("git", {"-C", repo.string(), "init", "-q"}, o).exit_code, 0);
    make_sparse_file(repo / "data.bin", 2 * MiB);
    std::optional<StalledMount> share;
    if (std::string(piped) == "share") {
      share.emplace(t.path() / "shared", repo / "share");
      if (!share->stalled()) {
        std::cout << "[ SKIPPED  ] the share: " << share->reason() << "\n";
        continue;
      }
    } else {
      fs::remove(repo / ".git" / piped);
      ASSERT_EQ(::mkfifo((repo / ".git" / piped).c_str(), 0644), 0);
    }

    Json scan = commands.run("scan_storage");
    if (!scan.is_null()) {
      ASSERT_EQ(scan["ok"], true) << scan.dump();
      EXPECT_EQ(names_in(scan["value"]["items"]), std::vector<std::string>{repo.filename().string()});
    }
    Json children = commands.run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
    if (!children.is_null()) EXPECT_EQ(names_in(children["value"]), std::vector<std::string>{repo.filename().string()});
    share.reset();
    fs::remove_all(repo);
  }
}

// Repositories whose git files lead onto a share that stopped answering,
// outside the work tree: the checks before git find each within the bound
// and keep git away, and the scan and the drill-down list the repositories.
// The first set of repositories lies in one home; the user's own git
// configuration as such a link affects every repository, so it has a home
// of its own.
TEST(SilentGitFiles, GitFilesLedOntoAStoppedShareHoldNoCommand) {
  if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  const fs::path share_at = t.path() / "share";
  StalledMount share(t.path() / "shared", share_at);
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  auto link = [](const fs::path& at, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(at, ec);
    fs::create_symlink(to, at);
  };
  struct Home {
    const char* name;
    std::vector<std::pair<const char*, std::function<void(const fs::path& repo, const fs::path& home)>>> repos;
  };
  const std::vector<Home> homes{
      {"links in the repositories",
       {{"config", [&](const fs::path& r, const fs::path&) { link(r / ".git" / "config", share_at / "config"); }},
        {"objects", [&](const fs::path& r, const fs::path&) { link(r / ".git" / "objects", share_at / "objects"); }},
        {"ignore", [&](const fs::path& r, const fs::path&) { link(r / ".gitignore", share_at / "ignore"); }},
        {"gitdir",
         [&](const fs::path& r, const fs::path&) {
           fs::remove_all(r / ".git");
           write_file(r / ".git", "gitdir: " + (share_at / "repo.git").string() + "\n");
         }}}},
      {"the user's own configuration",
       {{"own", [&](const fs::path&, const fs::path& h) { link(h / ".gitconfig", share_at / "gitconfig"); }}}},
  };
  for (const Home& h : homes) {
    SCOPED_TRACE(h.name);
    const fs::path home = t.path() / h.name;
    std::vector<std::string> names;
    for (const auto& [name, make] : h.repos) {
      const fs::path repo = home / "Downloads" / (std::string("repo-") + name);
      fs::create_directories(repo);
      platform::RunOptions o;
      o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
      ASSERT_EQ(platform::run_program("git", {"-C", repo.string(), "init", "-q"}, o).exit_code, 0);
      make_sparse_file(repo / "data.bin", 2 * MiB);
      make(repo, home);
      names.push_back(repo.filename().string());
    }
    std::sort(names.begin(), names.end());
    const Commands commands{{{"HOME", home.string()},
                             {"XDG_CONFIG_HOME", (home / ".config").string()},
                             {"GIT_CONFIG_NOSYSTEM", "1"},
                             {"PATH", tools.path_value()}}};
    Json scan = commands.run("scan_storage");
    if (!scan.is_null()) {
      ASSERT_EQ(scan["ok"], true) << scan.dump();
      EXPECT_EQ(names_in(scan["value"]["items"]), names);
    }
    Json children = commands.run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
    if (!children.is_null()) EXPECT_EQ(names_in(children["value"]), names) << children.dump();
  }
}

}  // namespace
