// Repositories in which git would wait without end: a pipe or a device
// among the files it reads, or a mount in the work tree. Each is found
// without opening anything that could wait.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/reach.h"

#include "scanner/git_files.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quorvane::scanner::git_may_wait;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

// Long enough for a command that waits on the bound a few times over;
// one that waits on the share fails the test instead of holding it.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(5 * quorvane::platform::kPlaceAnswerBound);

void fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::error_code ec;
  fs::remove(p, ec);
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

TEST(GitMayWait, PipesAndDevicesAmongWhatGitReads) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& repo, const fs::path& elsewhere)> make;
    bool waits;
  };
  const Row rows[] = {
      {"plain", [](const fs::path&, const fs::path&) {}, false},
      {"no .git", [](const fs::path& r, const fs::path&) { fs::remove_all(r / ".git"); }, false},
      {"config a pipe", [](const fs::path& r, const fs::path&) { fifo(r / ".git" / "config"); }, true},
      {"HEAD a pipe", [](const fs::path& r, const fs::path&) { fifo(r / ".git" / "HEAD"); }, true},
      {"exclude a pipe", [](const fs::path& r, const fs::path&) { fifo(r / ".git" / "info" / "exclude"); }, true},
      {"top .gitignore a pipe", [](const fs::path& r, const fs::path&) { fifo(r / ".gitignore"); }, true},
      {".git a pipe",
       [](const fs::path& r, const fs::path&) {
         fs::remove_all(r / ".git");
         fifo(r / ".git");
       },
       true},
      {"config a link to a device",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / ".git" / "config");
         fs::create_symlink("/dev/zero", r / ".git" / "config");
       },
       true},
      {"config a link to a plain file",
       [](const fs::path& r, const fs::path& e) {
         write_file(e / "config", "[core]\n");
         fs::remove(r / ".git" / "config");
         fs::create_symlink(e / "config", r / ".git" / "config");
       },
       false},
      {"a linked git folder whose config is a pipe",
       [](const fs::path& r, const fs::path& e) {
         fs::remove_all(r / ".git");
         fs::create_directories(e / "gitdir");
         write_file(e / "gitdir" / "HEAD", "ref: refs/heads/main\n");
         fifo(e / "gitdir" / "config");
         write_file(r / ".git", "gitdir: " + (e / "gitdir").string() + "\n");
       },
       true},
      {"the branch's loose ref a pipe",
       [](const fs::path& r, const fs::path&) { fifo(r / ".git" / "refs" / "heads" / "main"); }, true},
      {"the branch's loose ref a pipe in the common folder",
       [](const fs::path& r, const fs::path& e) {
         fs::create_directories(e / "common");
         fifo(e / "common" / "refs" / "heads" / "main");
         write_file(r / ".git" / "commondir", (e / "common").string() + "\n");
       },
       true},
      {"the branch's loose ref a plain file",
       [](const fs::path& r, const fs::path&) { write_file(r / ".git" / "refs" / "heads" / "main", "0123\n"); }, false},
      {"the common folder's config a pipe",
       [](const fs::path& r, const fs::path& e) {
         fs::create_directories(e / "common");
         fifo(e / "common" / "config");
         write_file(r / ".git" / "commondir", (e / "common").string() + "\n");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    const fs::path repo = t.path() / "repo";
    write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_file(repo / ".git" / "config", "[core]\n");
    write_file(repo / "README.md", "hello\n");
    row.make(repo, t.path() / "elsewhere");
    EXPECT_EQ(git_may_wait(repo), row.waits);
  }
}

// A local mount in the work tree answers; a share may not, and git would
// walk into it.
TEST(GitMayWait, AShareMountedInTheWorkTree) {
  TempDir t;
  const fs::path repo = t.path() / "repo";
  write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(repo / "deep" / "local");
  EXPECT_FALSE(git_may_wait(repo));
  quorvane::testing::ScopedTmpfs local(repo / "deep" / "local", 1);
  if (!local.mounted()) GTEST_SKIP() << "cannot mount (needs root): " << local.error();
  EXPECT_FALSE(git_may_wait(repo));
  quorvane::testing::StalledMount share(t.path() / "shared", repo / "deep" / "share");
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  EXPECT_TRUE(git_may_wait(repo));
}

// git's own files led onto a share that stopped answering, outside the work
// tree: each is found within the bound, as a place git would wait on, and
// nothing waits on the share. One share serves every row; the first look at
// it waits the bound, the later ones know it at once.
TEST(GitMayWait, GitFilesOnAShareThatStopped) {
  TempDir t;
  const fs::path share_at = t.path() / "share";
  quorvane::testing::StalledMount share(t.path() / "shared", share_at);
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  struct Row {
    const char* name;
    std::function<void(const fs::path& repo, const fs::path& home)> make;
  };
  auto link = [](const fs::path& at, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(at, ec);
    fs::create_directories(at.parent_path());
    fs::create_symlink(to, at);
  };
  const Row rows[] = {
      {".git a link onto it", [&](const fs::path& r, const fs::path&) { link(r / ".git", share_at / "repo.git"); }},
      {"a worktree's git folder on it",
       [&](const fs::path& r, const fs::path&) {
         fs::remove_all(r / ".git");
         write_file(r / ".git", "gitdir: " + (share_at / "main" / ".git" / "worktrees" / "w").string() + "\n");
       }},
      {"commondir naming it",
       [&](const fs::path& r, const fs::path&) { write_file(r / ".git" / "commondir", (share_at / "common").string() + "\n"); }},
      {".git/config a link onto it", [&](const fs::path& r, const fs::path&) { link(r / ".git" / "config", share_at / "config"); }},
      {".git/objects a link onto it", [&](const fs::path& r, const fs::path&) { link(r / ".git" / "objects", share_at / "objects"); }},
      {".git/info a link onto it", [&](const fs::path& r, const fs::path&) { link(r / ".git" / "info", share_at / "info"); }},
      {".gitignore a link onto it", [&](const fs::path& r, const fs::path&) { link(r / ".gitignore", share_at / "ignore"); }},
      {"~/.gitconfig a link onto it", [&](const fs::path&, const fs::path& h) { link(h / ".gitconfig", share_at / "gitconfig"); }},
      {"~/.config/git a link onto it", [&](const fs::path&, const fs::path& h) { link(h / ".config" / "git", share_at / "git"); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path repo = t.path() / ("repo" + std::to_string(++n));
    const fs::path home = t.path() / ("home" + std::to_string(n));
    fs::create_directories(home);
    write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_file(repo / ".git" / "config", "[core]\n");
    write_file(repo / "README.md", "hello\n");
    row.make(repo, home);
    quorvane::testing::ScopedEnv env({{"HOME", home.string()}}, {"XDG_CONFIG_HOME"});
    // On a thread of its own, so that a check that waits fails the row
    // instead of holding the test; the share's end lets it go.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    std::thread([repo, answer] { answer->set_value(git_may_wait(repo)); }).detach();
    const auto started = std::chrono::steady_clock::now();
    if (future.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the check did not answer within the limit";
      continue;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * quorvane::platform::kPlaceAnswerBound);
    EXPECT_TRUE(future.get());
  }
}

}  // namespace
