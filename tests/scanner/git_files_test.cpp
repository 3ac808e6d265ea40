// Repositories in which git would wait without end: a pipe or a device
// among the files it reads, or a mount in the work tree. Each is found
// without opening anything that could wait.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "scanner/git_files.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quorvane::scanner::git_may_wait;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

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

}  // namespace
