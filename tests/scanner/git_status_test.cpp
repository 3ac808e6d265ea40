#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/process.h"
#include "platform/walk.h"
#include "scan_test_support.h"
#include "scanner/git_status.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

TEST(GitConfig, ProgramStartingSettings) {
  struct Case {
    const char* text;
    bool unsafe;
  } cases[] = {
      {"[core]\n\trepositoryformatversion = 0\n\tbare = false\n[remote \"origin\"]\n\turl = https://example.org/filter.git\n", false},
      {"# [filter \"lfs\"]\n; [include]\n[user]\n\tname = x\n", false},
      {"[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n", true},
      {"[Filter \"x\"]\n\tprocess = ./run\n", true},
      {"[filter.x]\n\tsmudge = ./run\n", true},
      {"[include]\n\tpath = ../elsewhere\n", true},
      {"[includeIf \"gitdir:~/work/\"]\n\tpath = work.cfg\n", true},
      {"[core]\n\tfsmonitor = .git/hooks/query-watchman\n", true},
      {"[core] fsMonitor = true\n", true},
      {"  [ include ]\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(git_config_starts_programs(c.text), c.unsafe) << c.text;
}

class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    git({"init", "-q", repo.string()});
    git({"-C", repo.string(), "config", "user.email", "t@example.org"});
    git({"-C", repo.string(), "config", "user.name", "t"});
    write_file(repo / "a.txt", "one\n");
    git({"-C", repo.string(), "add", "a.txt"});
    git({"-C", repo.string(), "commit", "-q", "-m", "first"});
  }
  void git(const std::vector<std::string>& args) {
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", t.path().string()}};
    auto r = platform::run_program("git", args, o);
    ASSERT_EQ(r.exit_code, 0) << args[0];
  }
  void append_config(const std::string& text) {
    std::string cfg;
    {
      std::ifstream in(repo / ".git" / "config");
      cfg.assign(std::istreambuf_iterator<char>(in), {});
    }
    write_file(repo / ".git" / "config", cfg + text);
  }
  // A program that leaves a mark when anything starts it.
  fs::path marker_program() {
    fs::path p = t.path() / "mark.sh";
    write_file(p, "#!/bin/sh\ntouch '" + marker().string() + "'\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  fs::path marker() const { return t.path() / "ran"; }

  TempDir t;
  fs::path repo = t.path() / "Downloads" / "tool";
};

TEST_F(GitRepo, CleanThenChanged) {
  EXPECT_FALSE(git_has_uncommitted_changes(repo));
  write_file(repo / "a.txt", "two\n");
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
}

TEST_F(GitRepo, AskingLeavesTheFolderAgeAlone) {
  write_file(repo / "a.txt", "two\n");
  quorvane::testing::set_age_days(repo, 300, 300);
  auto before = platform::read_metadata(repo, true);
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  auto after = platform::read_metadata(repo, true);
  EXPECT_EQ(after->accessed, before->accessed);
}

TEST_F(GitRepo, UntrackedFileCounts) {
  write_file(repo / "new.txt", "n\n");
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
}

TEST_F(GitRepo, FilterDriverIsNeverStarted) {
  fs::path mark = marker_program();
  append_config("[filter \"evil\"]\n\tclean = " + mark.string() + "\n\tsmudge = " + mark.string() + "\n");
  write_file(repo / ".gitattributes", "* filter=evil\n");
  // Counted as holding changes, and git was not asked.
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(GitRepo, FsmonitorAndIncludeAreNeverStarted) {
  fs::path mark = marker_program();
  append_config("[core]\n\tfsmonitor = " + mark.string() + "\n");
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(GitRepo, HooksDoNotRun) {
  fs::path mark = marker_program();
  fs::create_directories(repo / ".git" / "hooks");
  fs::copy_file(mark, repo / ".git" / "hooks" / "post-index-change");
  // A changed time stamp makes git want to refresh (and write) the index.
  quorvane::testing::set_age_days(repo / "a.txt", 1, 1);
  EXPECT_FALSE(git_has_uncommitted_changes(repo));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(GitRepo, SubmoduleConfigIsChecked) {
  fs::path mark = marker_program();
  write_file(repo / ".git" / "modules" / "lib" / "config", "[filter \"x\"]\n\tclean = " + mark.string() + "\n");
  EXPECT_TRUE(git_repository_config_unsafe(repo));
}

TEST_F(GitRepo, LinkedWorktreeUsesTheCommonConfig) {
  fs::path wt = t.path() / "Downloads" / "wt";
  git({"-C", repo.string(), "worktree", "add", "-q", wt.string()});
  EXPECT_FALSE(git_has_uncommitted_changes(wt));
  append_config("[include]\n\tpath = other\n");
  EXPECT_TRUE(git_repository_config_unsafe(wt));
}

TEST_F(GitRepo, UnusableDotGitDoesNotReachAParentRepository) {
  // The parent repository has changes; the folder's own ".git" is no repository.
  write_file(repo / "a.txt", "changed\n");
  fs::path inner = repo / "vendor" / "pkg";
  fs::create_directories(inner / ".git");
  write_file(inner / "x.txt", "x\n");
  EXPECT_FALSE(git_has_uncommitted_changes(inner));
}

TEST(GitProgram, FakeGitAnswers) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::path dir = t.path() / "repo";
  fs::create_directories(dir / ".git");
  // Records its arguments, working folder and lock setting.
  write_file(bin / "git",
             "#!/bin/sh\n"
             "echo \"$@|$(pwd)|$GIT_OPTIONAL_LOCKS\" > '" + (t.path() / "args").string() + "'\n"
             "cat '" + (bin / "git.out").string() + "'\n");
  ::chmod((bin / "git").c_str(), 0755);
  quorvane::testing::ScopedEnv env({{"PATH", bin.string() + ":/usr/bin:/bin"}});

  write_file(bin / "git.out", " M src/main.rs\n");
  EXPECT_TRUE(git_has_uncommitted_changes(dir));
  std::ifstream in(t.path() / "args");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "-c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.pager=cat -c gc.auto=0 status "
                  "--porcelain|" + dir.string() + "|0");

  write_file(bin / "git.out", "\n  \t\n");
  EXPECT_FALSE(git_has_uncommitted_changes(dir));
}

TEST(GitProgram, MissingGitMeansNoChanges) {
  TempDir t;
  fs::create_directories(t.path() / "repo" / ".git");
  fs::create_directories(t.path() / "empty-bin");
  quorvane::testing::ScopedEnv env({{"PATH", (t.path() / "empty-bin").string()}});
  EXPECT_FALSE(git_has_uncommitted_changes(t.path() / "repo"));
}

}  // namespace
