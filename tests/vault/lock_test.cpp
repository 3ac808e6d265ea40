// Two Quorvane processes on one vault (the window and quorvane-invoke, or two
// windows): one works, the other waits and, after a few seconds, is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/json.h"
#include "platform/files.h"
#include "vault/lock.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

extern char** environ;

namespace quorvane::vault::test {
namespace {

using testing::write_file;

// A child process holding the vault's lock until told to let go.
class LockHolder {
 public:
  explicit LockHolder(const VaultPaths& paths) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = lock_vault(paths, std::chrono::milliseconds(0));
      char c = lock && lock.value().held() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the parent writes or ends
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { let_go(); }
  bool held() const { return held_; }
  void let_go() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// quorvane-invoke started without waiting for it.
class Invocation {
 public:
  Invocation(const std::string& command, const std::string& args, const std::map<std::string, std::string>& env,
             const fs::path& out)
      : out_(out) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (env.count(v.substr(0, v.find('='))) == 0) env_text.push_back(v);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = QUORVANE_INVOKE;
    std::string cmd = command;
    std::string a = args;
    std::vector<char*> argv{program.data(), cmd.data()};
    if (!a.empty()) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The reply line.
  std::string reply() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::string all = read_all(out_);
    while (!all.empty() && all.back() == '\n') all.pop_back();
    return all.substr(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
  }

 private:
  pid_t pid_ = -1;
  fs::path out_;
};

class LockTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
  VaultPaths paths() const { return vault_paths().value(); }
  std::map<std::string, std::string> env() const { return {{"HOME", home().string()}}; }
};

TEST_F(LockTest, AnotherProcessAtWorkMakesACommandWaitAndThenRefuse) {
  fs::path f = home() / "Downloads" / "movie.mkv";
  write_file(f, "frames");
  LockHolder other(paths());
  ASSERT_TRUE(other.held());

  // Through the real command table, in a process of its own.
  Json args{{"path", f.string()}, {"retentionDays", 14}, {"category", "Downloads"}};
  Invocation move("vault_move", args.dump(), env(), tmp_.path() / "move.out");
  EXPECT_EQ(move.reply(), Json({{"ok", false}, {"error", kVaultBusy}}).dump());
  EXPECT_EQ(read_all(f), "frames") << "nothing moved";
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());

  // In this process too: the lock belongs to the open lock file, not to the process.
  auto list = vault_list();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), kVaultBusy);

  other.let_go();
  auto moved = vault_move(f.string(), 14, "Downloads", MoveGuard{});
  ASSERT_TRUE(moved) << moved.error();
}

// The desktop shell's command worker and the page's dev server run commands
// on threads of one process: a lock held per process would let them overlap.
TEST_F(LockTest, TwoThreadsOfOneProcessExcludeEachOther) {
  auto first = lock_vault(paths(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first && first.value().held());
  std::optional<std::string> refused;
  std::thread([&] {
    auto second = lock_vault(paths(), std::chrono::milliseconds(0));
    refused = second ? std::string("taken twice") : second.error();
  }).join();
  EXPECT_EQ(refused, std::optional<std::string>(kVaultBusy));
  first = Result<VaultLock>(VaultLock{});
  auto again = lock_vault(paths(), std::chrono::milliseconds(0));
  EXPECT_TRUE(again && again.value().held()) << "the lock was not let go";
}

// Work cut off while it waits on a place that does not answer keeps the vault
// for as long as it may still act, and says why: the next command waits its
// bound and answers with the place; once the work lets go, the vault is free
// and what it noted is gone.
TEST_F(LockTest, WorkThatStillWaitsKeepsTheVaultAndSaysForWhat) {
  const std::string place = "/mnt/nas does not answer (the file system it lies on stopped responding)";
  platform::UniqueFd kept;
  {
    auto lock = lock_vault(paths(), std::chrono::milliseconds(0));
    ASSERT_TRUE(lock && lock.value().held());
    lock.value().note_waiting_for(place);
    kept = lock.value().keep();
  }
  ASSERT_GE(kept.get(), 0);
  const auto started = std::chrono::steady_clock::now();
  auto list = vault_list();
  EXPECT_GE(std::chrono::steady_clock::now() - started, kVaultLockWait);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), vault_waits_text(place));
  Invocation move("vault_list", "", env(), tmp_.path() / "list.out");
  EXPECT_EQ(move.reply(), Json({{"ok", false}, {"error", vault_waits_text(place)}}).dump());

  kept.reset();
  auto free = lock_vault(paths(), std::chrono::milliseconds(0));
  ASSERT_TRUE(free && free.value().held()) << "the lock was not let go";
  std::optional<std::string> refused;
  std::thread([&] {
    auto second = lock_vault(paths(), std::chrono::milliseconds(0));
    refused = second ? std::string("taken twice") : second.error();
  }).join();
  EXPECT_EQ(refused, std::optional<std::string>(kVaultBusy));
}

TEST_F(LockTest, TheLockFileIsPrivateAndNeverMadeThroughALink) {
  ASSERT_TRUE(vault_list());
  struct stat st{};
  ASSERT_EQ(::lstat(vault_lock_path(paths()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(vault_lock_path(paths()));
  fs::create_symlink(home() / "elsewhere", vault_lock_path(paths()));
  auto list = vault_list();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Cannot lock the vault (Too many levels of symbolic links); nothing was changed");
  EXPECT_FALSE(platform::entry_exists(home() / "elsewhere"));
}

TEST_F(LockTest, ACommandWaitsForOneThatEndsSoon) {
  LockHolder other(paths());
  ASSERT_TRUE(other.held());
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.let_go();
  });
  auto list = vault_list();
  ender.join();
  ASSERT_TRUE(list) << list.error();
}

// Pairs of processes started together, each pair on the same vault: every
// command is answered as if it had run alone.
TEST_F(LockTest, ConcurrentCommandsNeverAnswerThatTheDatabaseIsLocked) {
  constexpr int kPairs = 20;
  std::vector<fs::path> files;
  for (int i = 0; i < kPairs; ++i) {
    files.push_back(home() / "Downloads" / ("file" + std::to_string(i)));
    write_file(files.back(), std::string(static_cast<size_t>(1000 + i), 'x'));
  }
  std::vector<std::string> replies;
  for (int i = 0; i < kPairs; ++i) {
    Json args{{"path", files[i].string()}, {"retentionDays", i % 2 == 0 ? 0 : 14}, {"category", "Downloads"}};
    const char* second = i % 3 == 0 ? "vault_purge" : (i % 3 == 1 ? "vault_list" : "init_vault");
    Invocation a("vault_move", args.dump(), env(), tmp_.path() / "a.out");
    Invocation b(second, "", env(), tmp_.path() / "b.out");
    std::string ra = a.reply();
    std::string rb = b.reply();
    EXPECT_EQ(ra.rfind(R"({"ok":true,)", 0), 0u) << ra;
    EXPECT_EQ(rb.rfind(R"({"ok":true,)", 0), 0u) << second << ": " << rb;
    replies.push_back(ra);
    replies.push_back(rb);
  }
  for (const auto& r : replies) EXPECT_EQ(r.find("database is locked"), std::string::npos) << r;
  // Every moved item is either recorded in the vault or was purged (retention 0) with its record.
  auto listed = vault_list();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> recorded;
  for (const auto& v : listed.value()) {
    recorded.push_back(fs::path(v.vault_path).filename().string());
    EXPECT_TRUE(fs::exists(v.vault_path)) << v.vault_path;
  }
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, names_in(vault_dir())) << "every entry has its record, every record its entry";
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f));
}

}  // namespace
}  // namespace quorvane::vault::test
