// What the scan tells the user about a project's uncommitted work, end to
// end through quorvane-invoke with a real git: only a whole answer from git
// reads as "all committed"; a git that refused, failed, was cut off or never
// started leaves the project counted as possibly holding changes, and says
// so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/json.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scan_test_support.h"

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

// Builds one real git repository per row in the fixture home or in a second, stalled home, gives
// each a change or a fault, ages them, then runs scan_storage once per home and checks each
// project's safety, verdict, reason and evidence against the row's expected answer. The helpers
// run git with HOME at the fixture home and system config off. make_repo gives a committed project
// whose size comes mostly from an ignored sparse file. marker_program writes a program that leaves
// a mark file, and the last check shows whether the scan started anything a repository names. The
// order is fixed: build every row, remove the mark, age, write the fake tools, scan, check.
constexpr std::uint64_t MiB = 1024 * 1024;

class GitScan : public ::testing::Test {
 public:
  void SetUp() override {
    // Skips the whole test when git is not found. Both homes are made up front, because only the
    // budget rows build inside the stalled one.
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    fs::create_directories(home);
    fs::create_directories(stalled_home);
  }

  // git as the user would run it, with the fixture home as HOME.
  void git(const fs::path& dir, const std::vector<std::string>& args) {
    // The -c identity lets commits succeed with no user config. protocol.file.allow=always lets
    // `submodule add` clone from a local path, which git may refuse by default.
    std::vector<std::string> full{"-C", dir.string(), "-c", "user.email=t@example.org", "-c", "user.name=t",
                                  "-c", "protocol.file.allow=always"};
    full.insert(full.end(), args.begin(), args.end());
    platform::RunOptions o;
    // GIT_CONFIG_NOSYSTEM keeps the machine's config out, and HOME makes the fixture home's
    // .gitconfig the global one, so the file the lfs row writes takes effect. The unset variables
    // stop the caller's environment from pointing git at another repository.
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
    o.unset_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_PARAMETERS"};
    auto r = platform::run_program("git", full, o);
    // An ASSERT in a void helper returns only from the helper. The row loop checks HasFatalFailure
    // afterwards to stop the test.
    ASSERT_EQ(r.exit_code, 0) << dir << ": git " << args[0];
  }
  // Unlike git(), this passes no -c settings and checks no exit code. The trimmed output is used
  // for rev-parse.
  std::string git_out(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", dir.string()};
    full.insert(full.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
    return platform::trim(platform::run_program("git", full, o).out);
  }
  // A committed repository of a little over 2 MiB, most of it in an ignored file.
  void make_repo(const fs::path& dir) {
    // Only README.md and .gitignore are committed. assets/ is ignored, so the 2 MiB sparse file
    // adds size to the item without making the status dirty.
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    write_file(dir / "README.md", "hello\n");
    write_file(dir / ".gitignore", "assets/\n");
    git(dir, {"add", "README.md", ".gitignore"});
    git(dir, {"commit", "-q", "-m", "first"});
    make_sparse_file(dir / "assets" / "data.bin", 2 * MiB);
  }
  // A repository outside the home to take submodules from.
  fs::path source_repo(const std::string& name) {
    fs::path dir = t.path() / "sources" / name;
    // Returns an existing source as it stands, so "lib" is built once for every row that uses it,
    // and "outer" gets its inner submodule only once (see the check below).
    if (fs::exists(dir)) return dir;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    write_file(dir / "lib.txt", name + "\n");
    git(dir, {"add", "lib.txt"});
    git(dir, {"commit", "-q", "-m", "lib"});
    return dir;
  }
  void add_submodule(const fs::path& repo, const fs::path& source, const std::string& at) {
    git(repo, {"submodule", "add", "-q", source.string(), at});
    git(repo, {"commit", "-q", "-m", "add " + at});
  }
  static void append(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::app) << text;
  }
  fs::path marker_program() {
    // Each call rewrites the same mark.sh, and every row shares one mark file, so any row's
    // program that runs makes the final check fail.
    fs::path p = t.path() / "mark.sh";
    quorvane::testing::write_marking_program(p, marker());
    return p;
  }
  fs::path marker() const { return t.path() / "ran"; }

  std::map<std::string, std::string> env(const fs::path& for_home, const fs::path& tools) const {
    // XDG_CONFIG_HOME under the home keeps git's XDG config inside the fixture. PATH puts the fake
    // tools first and keeps /usr/bin and /bin so that the real git is still found.
    return {{"HOME", for_home.string()},
            {"XDG_CONFIG_HOME", (for_home / ".config").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"PATH", tools.string() + ":/usr/bin:/bin"}};
  }
  Json scan(const fs::path& for_home, const fs::path& tools, std::map<std::string, std::string> extra = {}) {
    auto e = env(for_home, tools);
    // std::map::insert keeps an existing key, so `extra` can add variables but never replace HOME,
    // PATH or the others.
    e.insert(extra.begin(), extra.end());
    auto r = quorvane::testing::invoke("scan_storage", "", e);
    Json reply = Json::parse(r.reply(), nullptr, false);
    EXPECT_TRUE(!reply.is_discarded() && reply["ok"] == true) << r.reply().substr(0, 300);
    return reply;
  }

  TempDir t;
  fs::path home = t.path() / "home";
  // A second home, scanned with a container tool that hangs until the
  // command's budget for programs is spent.
  fs::path stalled_home = t.path() / "stalled-home";
};

TEST_F(GitScan, OnlyAnAnswerFromGitReadsAsCommitted) {
  // Committed, changes git showed, or no whole answer from git.
  enum Answer { committed, changed, unanswered };
  struct Row {
    const char* name;
    std::function<void(GitScan&, const fs::path& repo)> build;
    Answer answer;
    bool stalled = false;     // scanned in the home whose budget is spent first
    bool needs_root = false;  // needs another owner for the folder
  };
  const Row rows[] = {
      {"clean", [](GitScan&, const fs::path&) {}, committed},
      {"modified", [](GitScan&, const fs::path& r) { write_file(r / "README.md", "changed\n"); }, changed},
      {"clean-submodule", [](GitScan& f, const fs::path& r) { f.add_submodule(r, f.source_repo("lib"), "lib"); },
       committed},
      {"husky-clean",
       [](GitScan& f, const fs::path& r) {
         write_file(r / ".husky" / "pre-commit", "npm test\n");
         f.git(r, {"add", ".husky"});
         f.git(r, {"commit", "-q", "-m", "hooks"});
         f.git(r, {"config", "core.hooksPath", ".husky"});
       },
       committed},
      {"husky-modified",
       [](GitScan& f, const fs::path& r) {
         f.git(r, {"config", "core.hooksPath", ".husky"});
         write_file(r / "README.md", "changed\n");
       },
       changed},
      {"fsmonitor-and-pager",
       [](GitScan& f, const fs::path& r) {
         const std::string mark = f.marker_program().string();
         f.git(r, {"config", "core.fsmonitor", mark});
         f.git(r, {"config", "core.pager", mark});
         set_age_days(r / "README.md", 1, 1);
       },
       committed},
      {"other-owner",
       [](GitScan&, const fs::path& r) {
         // Gives every entry, and then the folder itself, another owner (uid 4242). git refuses to
         // work in a repository owned by someone else, so the scan gets no answer. chown needs
         // root, so the row runs only as root.
         for (const auto& e : fs::recursive_directory_iterator(r)) ASSERT_EQ(::lchown(e.path().c_str(), 4242, 4242), 0);
         ASSERT_EQ(::lchown(r.c_str(), 4242, 4242), 0);
       },
       unanswered, false, true},
      {"newer-repository-format",
       [](GitScan& f, const fs::path& r) {
         f.git(r, {"config", "core.repositoryformatversion", "1"});
         f.git(r, {"config", "extensions.refstorage", "reftable"});
       },
       unanswered},
      {"untracked-hidden-by-config",
       [](GitScan& f, const fs::path& r) {
         f.git(r, {"config", "status.showUntrackedFiles", "no"});
         write_file(r / "notes.txt", "mine\n");
       },
       changed},
      {"config-typo", [](GitScan&, const fs::path& r) { append(r / ".git" / "config", "[core\n"); }, unanswered},
      {"missing-tree",
       [](GitScan& f, const fs::path& r) {
         // A SHA-1 repository names the tree in 40 hex digits, the first two being the loose
         // object's folder. Deleting that object leaves HEAD's tree missing.
         const std::string tree = f.git_out(r, {"rev-parse", "HEAD^{tree}"});
         ASSERT_EQ(tree.size(), 40u);
         ASSERT_TRUE(fs::remove(r / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2)));
       },
       unanswered},
      {"include-loop", [](GitScan&, const fs::path& r) { append(r / ".git" / "config", "[include]\n\tpath = config\n"); },
       unanswered},
      {"orphaned-worktree",
       [](GitScan& f, const fs::path& r) {
         // The folder is a linked worktree of a repository that is gone.
         fs::path main = f.t.path() / "gone" / "main";
         // r is removed and recreated as a linked worktree of `main`. The sparse file is put back,
         // since only committed files are checked out. Removing `main` then leaves r's .git
         // pointing at a folder that no longer exists.
         f.make_repo(main);
         fs::remove_all(r);
         f.git(main, {"worktree", "add", "-q", r.string()});
         make_sparse_file(r / "assets" / "data.bin", 2 * MiB);
         fs::remove_all(main);
       },
       unanswered},
      {"lfs-without-git-lfs",
       [](GitScan& f, const fs::path& r) {
         write_file(r / ".gitattributes", "*.bin filter=lfs\n");
         write_file(r / "model.bin", "weights\n");
         f.git(r, {"add", ".gitattributes", "model.bin"});
         f.git(r, {"commit", "-q", "-m", "model"});
         // What `git lfs install` writes, with git-lfs named where it is
         // not: so on every machine, whether it has git-lfs installed or not.
         const std::string lfs = (f.t.path() / "no-git-lfs" / "git-lfs").string();
         // The filter is marked required and names a program that does not exist, so any run of it
         // fails. The age change below leaves model.bin's times differing from the commit.
         write_file(f.home / ".gitconfig",
                    "[filter \"lfs\"]\n\tclean = " + lfs + " clean -- %f\n\tsmudge = " + lfs + " smudge -- %f\n"
                    "\tprocess = " + lfs + " filter-process\n\trequired = true\n");
         set_age_days(r / "model.bin", 1, 1);
       },
       unanswered},
      {"modified-submodule",
       [](GitScan& f, const fs::path& r) {
         f.add_submodule(r, f.source_repo("lib"), "lib");
         write_file(r / "lib" / "lib.txt", "changed\n");
       },
       changed},
      {"untracked-in-nested-submodule",
       [](GitScan& f, const fs::path& r) {
         fs::path outer = f.source_repo("outer");
         // The source repository is shared across runs of the helper, so its submodule is added
         // only when it is not there yet.
         if (!fs::exists(outer / "inner")) f.add_submodule(outer, f.source_repo("inner"), "inner");
         f.git(r, {"submodule", "add", "-q", outer.string(), "outer"});
         f.git(r, {"submodule", "update", "-q", "--init", "--recursive"});
         f.git(r, {"commit", "-q", "-m", "outer"});
         write_file(r / "outer" / "inner" / "notes.txt", "mine\n");
       },
       changed},
      {"submodule-with-its-own-filter",
       [](GitScan& f, const fs::path& r) {
         f.add_submodule(r, f.source_repo("lib"), "lib");
         const std::string mark = f.marker_program().string();
         fs::path modules = r / ".git" / "modules" / "lib";
         // The filter lives in the submodule's own config and applies to every file through
         // info/attributes. It names the mark program, so running it would leave the mark, and the
         // row expects no answer.
         append(modules / "config", "[filter \"x\"]\n\tclean = " + mark + "\n\tprocess = " + mark + "\n");
         write_file(modules / "info" / "attributes", "* filter=x\n");
         set_age_days(r / "lib" / "lib.txt", 1, 1);
       },
       unanswered},
      {"budget-spent-modified", [](GitScan&, const fs::path& r) { write_file(r / "README.md", "changed\n"); }, unanswered,
       true},
      {"budget-spent-clean", [](GitScan&, const fs::path&) {}, unanswered, true},
  };
  // Rows that need root are skipped both when building and when checking, so neither loop expects
  // a folder that was never made.
  const bool root = ::geteuid() == 0;
  for (const Row& row : rows) {
    if (row.needs_root && !root) continue;
    SCOPED_TRACE(row.name);
    fs::path repo = (row.stalled ? stalled_home : home) / "Documents" / row.name;
    make_repo(repo);
    row.build(*this, repo);
    // Stops at the first row whose build failed, instead of scanning a half-built repository.
    ASSERT_FALSE(HasFatalFailure());
  }
  fs::remove(marker());  // only the scan is watched
  // Ages last: building touched the folders. Old enough that a committed
  // project is advised to be archived.
  for (const Row& row : rows) {
    fs::path repo = (row.stalled ? stalled_home : home) / "Documents" / row.name;
    // Guards the rows skipped without root, whose folders do not exist.
    if (!fs::exists(repo)) continue;
    // A folder is as young as what it holds: a committed project is old
    // through and through; the others keep their fresh changes.
    if (row.answer == committed) {
      // Both times are set 400 days back on every entry, .git included, which gives the "not
      // touched in 400 days" text expected below.
      for (const auto& e : fs::recursive_directory_iterator(repo)) set_age_days(e.path(), 400, 400);
    }
    set_age_days(repo, 400, 400);
  }

  fs::path tools = t.path() / "bin";
  // Fake replies for the system tools the scan runs, in their CRLF output form, plus a docker that
  // reports it is stopped.
  quorvane::testing::write_fake_program(tools, "wmic", "Node,FreeSpace,Size\r\r\nPC1,250000000000,1000000000000\r\r\n");
  quorvane::testing::write_fake_program(tools, "tasklist", "Image Name   PID\r\nexplorer.exe  1234 Console\r\n");
  quorvane::testing::write_stopped_docker(tools);
  fs::path stalled_tools = t.path() / "stalled-bin";
  quorvane::testing::write_fake_program(stalled_tools, "wmic", "Node,FreeSpace,Size\r\r\nPC1,1,2\r\r\n");
  // This docker sleeps for 1000 seconds. With a command budget of 1000 ms it spends the whole
  // budget, so git gets none in the stalled home, and even the clean row there reads as
  // unanswered.
  write_file(stalled_tools / "docker", "#!/bin/sh\nexec /bin/sleep 1000\n");
  ::chmod((stalled_tools / "docker").c_str(), 0755);

  const Json items = scan(home, tools)["value"]["items"];
  const Json stalled_items =
      scan(stalled_home, stalled_tools, {{"QUORVANE_TEST_COMMAND_BUDGET_MS", "1000"}})["value"]["items"];

  for (const Row& row : rows) {
    if (row.needs_root && !root) continue;
    SCOPED_TRACE(row.name);
    const Json* item = nullptr;
    // Row names are unique, so at most one item matches.
    for (const auto& i : row.stalled ? stalled_items : items)
      if (i["name"] == row.name) item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ((*item)["category"], "Documents");
    // Committed rows must read as archive-worthy. Because none has a remote, the reason warns that
    // some commits may exist only in this folder.
    if (row.answer == committed) {
      // None of these has a remote: the code is not said to live on one.
      EXPECT_EQ((*item)["safety"], "Archive");
      EXPECT_EQ((*item)["verdict"], "\U0001F4E6 ARCHIVE \u2014 Move to external drive");
      EXPECT_EQ((*item)["verdict_reason"],
                "Git project not touched in 400 days. All changes are committed, but git does not show every commit "
                "on a remote: some may exist only in this folder. Safe to archive to external storage \u2014 keep "
                "the copy, it may be the only one.");
      EXPECT_EQ((*item)["evidence"], Json::parse(R"(["✓ Not accessed in 400 days","✓ No uncommitted changes",)"
                                                 R"("✗ No remote copy confirmed — some commits may exist only in this folder"])"));
    } else if (row.answer == changed) {
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ((*item)["verdict"], "\U0001F6AB NO \u2014 Has uncommitted code changes");
      EXPECT_EQ((*item)["verdict_reason"],
                "This project has uncommitted Git changes. You have work that hasn't been pushed. DO NOT delete.");
      EXPECT_EQ((*item)["evidence"], Json::parse(R"(["✗ Has uncommitted changes","✗ Cannot be auto-regenerated"])"));
    } else {
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ((*item)["verdict"], "\U0001F6AB NO \u2014 Uncommitted changes not ruled out");
      EXPECT_EQ((*item)["verdict_reason"],
                "Git could not check this project for uncommitted changes, so it may hold work that hasn't been "
                "pushed. DO NOT delete.");
      EXPECT_EQ((*item)["evidence"],
                Json::parse(R"(["✗ Could not check for uncommitted changes","✗ Cannot be auto-regenerated"])"));
    }
  }
  // No program that a repository (or a submodule) names was started.
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
