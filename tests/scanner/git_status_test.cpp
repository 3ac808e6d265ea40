#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scan_test_support.h"
#include "support/scoped_mount.h"
#include "scanner/classify.h"
#include "scanner/entry.h"
#include "scanner/git_status.h"
#include "scanner/system_state.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GitConfig, ProgramStartingSettings) {
  struct Case {
    const char* key;
    const char* value;
    bool unsafe;
  } cases[] = {
      {"core.repositoryformatversion", "0", false},
      {"core.bare", "false", false},
      {"remote.origin.url", "https://example.org/filter.git", false},
      {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*", false},
      {"branch.main.remote", "origin", false},
      {"user.name", "x", false},
      {"lfs.repositoryformatversion", "0", false},
      {"submodule.lib.url", "https://example.org/lib.git", false},
      {"core.untrackedcache", "true", false},
      {"status.submodulesummary", "true", false},
      {"filter.lfs.clean", "git-lfs clean -- %f", true},
      {"Filter.x.process", "./run", true},
      {"filter.a.b.smudge", "./run", true},
      {"filter.x.required", "true", true},
      {"include.path", "../elsewhere", true},
      {"includeif.gitdir:~/work/.path", "work.cfg", true},
      // Every run overrides these three on its command line.
      {"core.fsmonitor", ".git/hooks/query-watchman", false},
      {"core.fsmonitor", "false", false},
      {"core.hookspath", ".husky", false},
      {"core.hooksPath", ".husky/_", false},
      {"core.pager", "./less", false},
      {"core.fsmonitorhookversion", "2", true},
      {"fsmonitor.x.y", "./run", true},
      // Settings that act only through a transport: every run refuses them all.
      {"core.sshcommand", "./ssh", false},
      {"core.askpass", "./ask", true},
      {"pager.status", "./less", true},
      {"core.editor", "./vi", true},
      {"core.gitproxy", "./proxy", false},
      {"credential.helper", "store", true},
      {"credential.https://example.org.helper", "./cred", true},
      {"diff.x.textconv", "./conv", true},
      {"diff.x.command", "./diff", true},
      {"diff.external", "./diff", true},
      {"merge.x.driver", "./merge %O %A %B", true},
      {"gpg.program", "./gpg", true},
      {"difftool.x.cmd", "./tool", true},
      {"remote.origin.uploadpack", "./serve", false},
      {"remote.origin.promisor", "true", false},
      {"extensions.partialclone", "origin", false},
      {"protocol.ext.allow", "always", true},
      {"alias.st", "!./run", true},
      {"submodule.lib.update", "!./run", true},
      {"nodot", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(git_setting_starts_programs(c.key, c.value), c.unsafe) << c.key;
}

TEST(GitConfig, OnlyTheRepositorysOwnScopesAreJudged) {
  using namespace std::string_literals;
  struct Case {
    std::string listing;
    bool unsafe;
  } cases[] = {
      {""s, false},
      {"global\0filter.lfs.clean\ngit-lfs clean -- %f\0system\0filter.lfs.process\ngit-lfs filter-process\0"s
       "command\0core.fsmonitor\nfalse\0local\0core.bare\nfalse\0worktree\0user.name\nx\0"s,
       false},
      {"local\0core.bare\nfalse\0local\0filter.x.clean\n./run\0"s, true},
      {"worktree\0core.askpass\n./run\0"s, true},
      {"worktree\0core.fsmonitor\n./run\0local\0core.hookspath\n.husky\0"s, false},
      // A setting without a value is "true".
      {"local\0alias.x\0local\0core.editor\0"s, true},
      {"local\0alias.x\0"s, false},
      // Values may hold line breaks; only the first one ends the key.
      {"local\0user.name\na\nfilter.x.clean=./run\0"s, false},
      {"unknown\0filter.x.clean\n./run\0"s, true},
      {"submodule\0filter.x.clean\n./run\0"s, true},
      // Not a listing of the expected form.
      {"local\0core.bare\nfalse"s, true},
      {"local\0"s, true},
      {"\0core.bare\nfalse\0"s, true},
      {"local\0\0"s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(git_config_listing_unsafe(c.listing), c.unsafe) << c.listing;
}

// git started by a test reads its configuration from `home` only: never the
// real home's, the system's, or any that the environment hands down.
static std::unique_ptr<quorvane::testing::ScopedEnv> isolated_git_home(const fs::path& home) {
  fs::create_directories(home);
  return std::make_unique<quorvane::testing::ScopedEnv>(
      std::map<std::string, std::string>{
          {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}},
      std::vector<std::string>{"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE",
                               "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"});
}

class GitRepo : public ::testing::Test {
 public:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    env = isolated_git_home(home());
    init_repo(repo);
  }
  void init_repo(const fs::path& dir) {
    git({"init", "-q", dir.string()});
    git({"-C", dir.string(), "config", "user.email", "t@example.org"});
    git({"-C", dir.string(), "config", "user.name", "t"});
    write_file(dir / "a.txt", "one\n");
    git({"-C", dir.string(), "add", "a.txt"});
    git({"-C", dir.string(), "commit", "-q", "-m", "first"});
  }
  void git(const std::vector<std::string>& args) {
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home().string()}};
    auto r = platform::run_program("git", args, o);
    ASSERT_EQ(r.exit_code, 0) << args[0];
  }
  static std::string read_file(const fs::path& p) { return read_text(p); }
  void append_config(const std::string& text) { append_config(repo / ".git" / "config", text); }
  static void append_config(const fs::path& config, const std::string& text) {
    write_file(config, read_file(config) + text);
  }
  fs::path marker_program() {
    fs::path p = t.path() / "mark.sh";
    quorvane::testing::write_marking_program(p, marker());
    return p;
  }
  fs::path marker() const { return t.path() / "ran"; }
  fs::path home() const { return t.path() / "home"; }
  // git compares the content of a file whose time stamp moved, through the
  // file's filter when it has one.
  static void touch_old(const fs::path& p) { quorvane::testing::set_age_days(p, 1, 1); }

  TempDir t;
  fs::path repo = t.path() / "Downloads" / "tool";
  std::unique_ptr<quorvane::testing::ScopedEnv> env;
};

TEST_F(GitRepo, CleanThenChanged) {
  EXPECT_FALSE(git_has_uncommitted_changes(repo));
  write_file(repo / "a.txt", "two\n");
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
}

// A remote is a copy elsewhere only where its URL reaches another machine
// or a place outside the home: this machine reached through ssh is judged
// by the path it names, and a server on it by nothing it could show.
TEST_F(GitRepo, ThisMachineReachedAsAnotherIsJudgedByWhereItsPathLies) {
  const fs::path in_home = home() / "backups" / "tool.git";
  const fs::path outside = t.path() / "remotes" / "tool.git";
  const std::string r = repo.string();
  for (const fs::path& bare : {in_home, outside}) {
    fs::create_directories(bare);
    git({"init", "-q", "--bare", bare.string()});
  }
  git({"-C", r, "remote", "add", "origin", in_home.string()});
  git({"-C", r, "push", "-q", "-u", "origin", "HEAD"});
  git({"-C", r, "push", "-q", outside.string(), "HEAD"});
  ASSERT_FALSE(HasFatalFailure());
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  const struct {
    std::string url;
    bool on_remote;
  } rows[] = {
      {in_home.string(), false},
      {"localhost:" + in_home.string(), false},
      {"t@LocalHost:" + in_home.string(), false},
      {"[::1]:" + in_home.string(), false},
      {"127.0.0.1:backups/tool.git", false},  // from the login's home
      {"ssh://127.0.0.1" + in_home.string(), false},
      {"ssh://git@127.0.0.2:2222" + in_home.string(), false},
      {"ssh://[::1]" + in_home.string(), false},
      {"git+ssh://localhost/~/backups/tool.git", false},
      {"ssh://" + std::string(own) + in_home.string(), false},
      {"https://localhost/tool.git", false},
      {"git://127.0.0.1/tool.git", false},
      {"localhost:" + outside.string(), true},
      {"ssh://127.0.0.1" + outside.string(), true},
      // Another machine, whatever path it names.
      {"example.org:" + in_home.string(), true},
      {"ssh://git@example.org" + in_home.string(), true},
      {"https://example.org/tool.git", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    git({"-C", r, "remote", "set-url", "origin", row.url});
    const GitCheck check = check_git_repository(repo);
    EXPECT_EQ(check.state, GitState::Committed);
    EXPECT_EQ(check.on_remote, row.on_remote);
  }
}

TEST_F(GitRepo, AskingLeavesTheFolderAgeAlone) {
  write_file(repo / "a.txt", "two\n");
  quorvane::testing::set_age_days(repo, 300, 300);
  auto before = platform::read_metadata(repo, true);
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  auto after = platform::read_metadata(repo, true);
  EXPECT_EQ(after->accessed, before->accessed);
}

TEST_F(GitRepo, RefusingLeavesTheFolderAgeAlone) {
  append_config("[filter \"x\"]\n\tclean = cat\n");
  quorvane::testing::set_age_days(repo, 300, 300);
  auto before = platform::read_metadata(repo, true);
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  EXPECT_EQ(platform::read_metadata(repo, true)->accessed, before->accessed);
}

// A repository whose index no longer matches its files' stat data (a copy,
// a restore, a chmod) has git read the files to compare them. The next scan
// must still see the project as old as it was.
TEST_F(GitRepo, TwoScansInARowSeeTheSameUse) {
  const fs::path project = t.path() / "Documents" / "old-project";
  init_repo(project);
  quorvane::testing::make_sparse_file(project / "data" / "model.bin", 2 * 1024 * 1024);
  git({"-C", project.string(), "add", "-A"});
  git({"-C", project.string(), "commit", "-q", "-m", "model"});
  // Every time of the work tree 400 days old: the index's stat data no longer match.
  for (const auto& e : fs::recursive_directory_iterator(project)) {
    if (e.path().string().find("/.git") == std::string::npos) quorvane::testing::set_age_days(e.path(), 400, 400);
  }
  quorvane::testing::set_age_days(project, 400, 400);
  const auto file_times = [&] {
    std::vector<platform::TimePoint> times;
    for (const fs::path& f : {project / "a.txt", project / "data" / "model.bin", project / "data"})
      times.push_back(platform::read_metadata(f, false)->accessed);
    return times;
  };
  const auto before = file_times();
  const SystemState state;
  ListedEntry listed;
  listed.path = project;
  listed.is_dir = true;
  for (int scan = 1; scan <= 3; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    const auto item = analyze_entry(listed, {"Documents", "Documents", state});
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->verdict, "\U0001F4E6 ARCHIVE \u2014 Move to external drive");
    EXPECT_EQ(item->last_accessed_days, 400u);
    EXPECT_EQ(file_times(), before);
  }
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

// The command line overrides what these name, so the repository is asked
// as any other.
TEST_F(GitRepo, FsmonitorHooksPathAndPagerAreNeverStarted) {
  fs::path mark = marker_program();
  append_config("[core]\n\tfsmonitor = " + mark.string() + "\n\tpager = " + mark.string() + "\n\thooksPath = " +
                mark.parent_path().string() + "\n");
  fs::copy_file(mark, mark.parent_path() / "post-index-change");
  touch_old(repo / "a.txt");
  EXPECT_FALSE(git_has_uncommitted_changes(repo));
  write_file(repo / "a.txt", "two\n");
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

// Repositories made to start a program of their own during a status. Each
// would, asked naively; none may. `answer` is what the folder counts as:
// refused ones, and ones git will not read, hold changes.
TEST_F(GitRepo, HostileRepositoriesStartNothing) {
  struct Case {
    const char* name;
    std::function<fs::path(GitRepo&, const std::string& mark)> build;
    bool answer;
  } cases[] = {
      {"two section headers on one line",
       [](GitRepo& f, const std::string& mark) {
         f.append_config("[core] [filter \"x\"]\n\tclean = " + mark + "\n\tsmudge = " + mark + "\n");
         write_file(f.repo / ".git" / "info" / "attributes", "* filter=x\n");
         touch_old(f.repo / "a.txt");
         return f.repo;
       },
       true},
      {"config starting with a byte-order mark",
       [](GitRepo& f, const std::string& mark) {
         fs::path cfg = f.repo / ".git" / "config";
         write_file(cfg, "\xEF\xBB\xBF[filter \"x\"]\n\tclean = " + mark + "\n" + read_file(cfg));
         write_file(f.repo / ".git" / "info" / "attributes", "* filter=x\n");
         touch_old(f.repo / "a.txt");
         return f.repo;
       },
       true},
      {"included file starting a filter",
       [](GitRepo& f, const std::string& mark) {
         write_file(f.repo / ".git" / "more.cfg", "[filter \"x\"]\n\tprocess = " + mark + "\n");
         f.append_config("[include]\n\tpath = more.cfg\n");
         write_file(f.repo / ".git" / "info" / "attributes", "* filter=x\n");
         touch_old(f.repo / "a.txt");
         return f.repo;
       },
       true},
      {"folder laid out as a git folder beside an empty .git",
       [](GitRepo& f, const std::string& mark) {
         // A real repository whose git folder's contents sit in the folder itself.
         fs::path trap = f.t.path() / "Downloads" / "trap";
         f.init_repo(trap);
         for (const auto& e : fs::directory_iterator(trap / ".git")) fs::rename(e.path(), trap / e.path().filename());
         f.append_config(trap / "config", "[core]\n\tworktree = .\n\tfsmonitor = " + mark +
                                              "\n[filter \"x\"]\n\tclean = " + mark + "\n");
         write_file(trap / "info" / "attributes", "* filter=x\n");
         touch_old(trap / "a.txt");
         return trap;
       },
       true},
      {"folder laid out as a git folder beside a .git file naming it",
       [](GitRepo& f, const std::string& mark) {
         fs::path trap = f.t.path() / "Downloads" / "trap";
         f.git({"init", "-q", "--bare", trap.string()});
         write_file(trap / ".git", "gitdir: .\n");
         f.append_config(trap / "config", "[core]\n\tbare = false\n[filter \"x\"]\n\tclean = " + mark + "\n");
         write_file(trap / "info" / "attributes", "* filter=x\n");
         write_file(trap / "a.txt", "one\n");
         return trap;
       },
       true},
      {"programs named for the commands that ask",
       [](GitRepo& f, const std::string& mark) {
         f.append_config("[alias]\n\tconfig = !" + mark + "\n\trev-parse = !" + mark + "\n[pager]\n\tconfig = " +
                         mark + "\n\trev-parse = " + mark + "\n[core]\n\tpager = " + mark + "\n\tfsmonitor = " +
                         mark + "\n\thooksPath = " + fs::path(mark).parent_path().string() +
                         "\n[filter \"x\"]\n\tprocess = " + mark + "\n");
         write_file(f.repo / ".git" / "info" / "attributes", "* filter=x\n");
         touch_old(f.repo / "a.txt");
         return f.repo;
       },
       true},
      {"work tree set elsewhere",
       [](GitRepo& f, const std::string&) {
         fs::path other = f.t.path() / "elsewhere";
         write_file(other / "x.txt", "x\n");
         f.append_config("[core]\n\tworktree = " + other.string() + "\n");
         return f.repo;
       },
       true},
      {"submodule with its own .git folder inside the work tree",
       [](GitRepo& f, const std::string& mark) {
         fs::path sub = f.repo / "lib";
         f.init_repo(sub);
         f.git({"-C", f.repo.string(), "add", "lib"});
         f.git({"-C", f.repo.string(), "commit", "-q", "-m", "lib"});
         append_config(sub / ".git" / "config", "[core]\n\tfsmonitor = " + mark + "\n[filter \"x\"]\n\tclean = " +
                                                    mark + "\n");
         write_file(sub / ".git" / "info" / "attributes", "* filter=x\n");
         touch_old(sub / "a.txt");
         return f.repo;
       },
       true},
      {"submodule whose git folder lives in the superproject's",
       [](GitRepo& f, const std::string& mark) {
         fs::path sub = f.repo / "lib";
         f.init_repo(sub);
         write_file(f.repo / ".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n\turl = ./lib\n");
         f.git({"-C", f.repo.string(), "add", "lib", ".gitmodules"});
         f.git({"-C", f.repo.string(), "commit", "-q", "-m", "lib"});
         f.git({"-C", f.repo.string(), "submodule", "absorbgitdirs"});
         fs::path modules = f.repo / ".git" / "modules" / "lib";
         append_config(modules / "config", "[filter \"x\"]\n\tclean = " + mark + "\n");
         write_file(modules / "info" / "attributes", "* filter=x\n");
         touch_old(sub / "a.txt");
         return f.repo;
       },
       true},
      {"hooks only",
       [](GitRepo& f, const std::string& mark) {
         for (const char* hook : {"post-index-change", "pre-commit", "post-checkout", "reference-transaction",
                                  "fsmonitor-watchman", "pre-auto-gc", "post-rewrite"}) {
           fs::copy_file(mark, f.repo / ".git" / "hooks" / hook, fs::copy_options::overwrite_existing);
         }
         touch_old(f.repo / "a.txt");
         return f.repo;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh repository.
    fs::remove_all(t.path() / "Downloads");
    fs::remove(marker());
    init_repo(repo);
    fs::path folder = c.build(*this, marker_program().string());
    EXPECT_EQ(git_has_uncommitted_changes(folder), c.answer);
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(GitRepo, UsersOwnFilterIsTrusted) {
  // A git-lfs style filter in the user's global configuration, which the
  // repository's attributes select.
  fs::path user_filter = t.path() / "user-filter.sh";
  fs::path used = t.path() / "user-filter-ran";
  write_file(user_filter, "#!/bin/sh\ntouch '" + used.string() + "'\ncat\n");
  ::chmod(user_filter.c_str(), 0755);
  write_file(home() / ".gitconfig", "[filter \"lfs\"]\n\tclean = " + user_filter.string() + "\n\tsmudge = " +
                                        user_filter.string() + "\n\trequired = true\n");
  write_file(repo / ".gitattributes", "*.bin filter=lfs\n");
  write_file(repo / "data.bin", "aaaa\n");
  git({"-C", repo.string(), "add", ".gitattributes", "data.bin"});
  git({"-C", repo.string(), "commit", "-q", "-m", "data"});
  append_config("[lfs]\n\trepositoryformatversion = 0\n");
  EXPECT_FALSE(git_has_uncommitted_changes(repo));

  fs::remove(used);
  write_file(repo / "data.bin", "bbbb\n");
  EXPECT_TRUE(git_has_uncommitted_changes(repo));
  // The answer came from a real status, which ran the user's filter.
  EXPECT_TRUE(fs::exists(used));
}

TEST_F(GitRepo, LinkedWorktreeUsesTheCommonConfig) {
  fs::path wt = t.path() / "Downloads" / "wt";
  git({"-C", repo.string(), "worktree", "add", "-q", wt.string()});
  EXPECT_FALSE(git_has_uncommitted_changes(wt));
  write_file(wt / "a.txt", "changed\n");
  EXPECT_TRUE(git_has_uncommitted_changes(wt));
  git({"-C", wt.string(), "checkout", "-q", "--", "a.txt"});
  EXPECT_FALSE(git_has_uncommitted_changes(wt));
  append_config("[include]\n\tpath = other\n");
  EXPECT_TRUE(git_has_uncommitted_changes(wt));
}

TEST_F(GitRepo, UnusableDotGitDoesNotReachAParentRepository) {
  // The parent repository is clean; the folder's own ".git" is no
  // repository, so git has no answer about the folder's files.
  fs::path inner = repo / "vendor" / "pkg";
  fs::create_directories(inner / ".git");
  write_file(inner / "x.txt", "x\n");
  write_file(repo / ".gitignore", "vendor/\n");
  git({"-C", repo.string(), "add", ".gitignore"});
  git({"-C", repo.string(), "commit", "-q", "-m", "ignore"});
  ASSERT_FALSE(git_has_uncommitted_changes(repo));
  EXPECT_TRUE(git_has_uncommitted_changes(inner));
}

// What every git run is given first (run_git).
const std::string kSame =
    "-c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.pager=cat -c gc.auto=0 "
    "-c safe.bareRepository=explicit -c core.ignoreStat=false -c core.ignoreCase=false -c protocol.allow=never "
    "-c protocol.file.allow=never -c protocol.git.allow=never -c protocol.ssh.allow=never -c protocol.http.allow=never "
    "-c protocol.https.allow=never -c protocol.ext.allow=never -c protocol.fd.allow=never ";

// A fake git that answers each command from a file and records how it was
// asked. A folder F (a submodule) may have answers of its own, in files
// named F.<command>.out and F.<command>.rc beside it.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / ".git");
    write_file(bin / "git",
               "#!/bin/sh\n"
               "echo \"$@|$(pwd)|$GIT_OPTIONAL_LOCKS\" >> '" + calls().string() + "'\n"
               "here=$(pwd -P)\n"
               "for a in \"$@\"; do case \"$a\" in\n"
               "  rev-parse|config|status|ls-files|ls-tree|worktree|remote|for-each-ref|rev-list) f='" + bin.string() + "/'$a\n"
               "    [ -e \"$here.$a.out\" ] && f=\"$here.$a\"\n"
               "    [ -e \"$f.slow\" ] && /bin/sleep \"$(cat \"$f.slow\")\"\n"
               "    cat \"$f.out\"\n"
               "    [ -e \"$f.hangs\" ] && exec /bin/sleep 1000\n"
               "    exit $(cat \"$f.rc\");;\n"
               "esac; done\nexit 1\n");
    ::chmod((bin / "git").c_str(), 0755);
    answer("rev-parse", (dir / ".git").string() + "\n" + dir.string() + "\n");
    using namespace std::string_literals;
    answer("config", "global\0filter.lfs.clean\ngit-lfs clean -- %f\0local\0core.bare\nfalse\0"s);
    answer("status", "");
    answer("ls-tree", "040000 tree 143f0b735f10c9ebcee339c68af22877ca34a58a\tsrc\0"s);
    answer("ls-files", "H src/main.rs\0"s);
    answer("worktree", "worktree " + dir.string() + "\0HEAD 14530448dcb0cefb8fcb41c866e43c9a2f93305a\0branch refs/heads/main\0\0"s);
    answer("remote", "origin\thttps://example.org/x.git (fetch)\norigin\thttps://example.org/x.git (push)\n");
    answer("for-each-ref", "refs/heads/main\nrefs/remotes/origin/main\n");
    answer("rev-list", "");
  }
  void answer(const std::string& command, const std::string& out, int rc = 0) {
    write_file(bin / (command + ".out"), out);
    write_file(bin / (command + ".rc"), std::to_string(rc) + "\n");
  }
  // Answers of a checked-out submodule at `sub`: its own repository, a clean status.
  void submodule_answers(const fs::path& sub, const std::string& status = "") {
    fs::create_directories(sub);
    write_file(sub / ".git", "gitdir: " + (dir / ".git" / "modules" / "x").string() + "\n");
    auto own = [&](const std::string& command, const std::string& out) {
      write_file(sub.string() + "." + command + ".out", out);
      write_file(sub.string() + "." + command + ".rc", "0\n");
    };
    using namespace std::string_literals;
    own("rev-parse", (dir / ".git" / "modules" / "x").string() + "\n" + sub.string() + "\n");
    own("config", "local\0core.bare\nfalse\0"s);
    own("status", status);
    own("ls-tree", "");
  }
  // Files 300 days old that git reads (its every run moves their access
  // times and fails); their access times as they were made.
  std::vector<platform::TimePoint> read_by_git(const std::vector<fs::path>& files) {
    std::string touch = "#!/bin/sh\ntouch -a";
    std::vector<platform::TimePoint> made;
    for (const fs::path& f : files) {
      write_file(f, "x\n");
      quorvane::testing::set_age_days(f, 300, 300);
      made.push_back(platform::read_metadata(f, false)->accessed);
      touch += " '" + f.string() + "'";
    }
    write_file(bin / "git", touch + "\nexit 1\n");
    return made;
  }
  std::vector<std::string> take_calls() {
    std::vector<std::string> lines;
    std::ifstream in(calls());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(calls());
    return lines;
  }
  fs::path calls() const { return t.path() / "calls"; }

  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::path dir = t.path() / "repo";
  quorvane::testing::ScopedEnv env{{{"PATH", bin.string() + ":/usr/bin:/bin"}}};
};

TEST_F(FakeGit, AsksWhereThenWhatThenStatus) {
  answer("status", " M src/main.rs\n");
  EXPECT_TRUE(git_has_uncommitted_changes(dir));
  const std::string& same = kSame;
  const std::string where = "|" + dir.string() + "|0";
  const std::vector<std::string> first_three = {same + "rev-parse --absolute-git-dir --show-toplevel" + where,
                                                same + "config --list --show-scope --includes -z" + where,
                                                same + "status --porcelain --untracked-files=normal --ignore-submodules=dirty" + where};
  EXPECT_EQ(take_calls(), first_three);

  // A clean status: then the flagged entries and the submodules are
  // listed, and last what is on a remote.
  answer("status", "\n  \t\n");
  const GitCheck clean = check_git_repository(dir);
  EXPECT_EQ(clean.state, GitState::Committed);
  EXPECT_TRUE(clean.on_remote);
  auto all = first_three;
  all.push_back(same + "ls-files -v -z" + where);
  all.push_back(same + "ls-tree -r -d -z --full-tree HEAD" + where);
  all.push_back(same + "worktree list --porcelain -z" + where);
  all.push_back(same + "remote -v" + where);
  all.push_back(same + "rev-parse --is-bare-repository" + where);
  all.push_back(same + "config --get-all remote.origin.fetch" + where);
  all.push_back(same + "for-each-ref --format=%(refname)" + where);
  all.push_back(same + "rev-list -n 1 --all --not refs/remotes/origin/main --" + where);
  EXPECT_EQ(take_calls(), all);
}

TEST_F(FakeGit, StatusRunsOnlyInTheFoldersOwnRepository) {
  using namespace std::string_literals;
  const std::string d = dir.string();
  const std::string parent = t.path().string();
  struct Case {
    const char* name;
    std::string rev_parse;
    int rev_parse_rc;
    std::string config;
    int config_rc;
    bool answer;
    bool status_asked;
  } cases[] = {
      {"the folder's own", d + "/.git\n" + d + "\n", 0, "local\0core.bare\nfalse\0"s, 0, true, true},
      {"no repository", "", 128, "", 0, true, false},
      {"only the git folder printed", d + "/.git\n", 128, "", 0, true, false},
      {"answered, but with a failure", d + "/.git\n" + d + "\n", 1, "", 0, true, false},
      {"a parent repository", parent + "/.git\n" + parent + "\n", 0, "", 0, true, false},
      {"work tree elsewhere", d + "/.git\n" + parent + "\n", 0, "", 0, true, false},
      {"git folder other than .git", parent + "/x.git\n" + d + "\n", 0, "", 0, true, false},
      {"the folder as its own git folder", d + "\n" + d + "\n", 0, "", 0, true, false},
      {"relative git folder", ".git\n" + d + "\n", 0, "", 0, true, false},
      {"configuration unreadable", d + "/.git\n" + d + "\n", 0, "", 1, true, false},
      {"local filter", d + "/.git\n" + d + "\n", 0, "local\0filter.x.clean\n./run\0"s, 0, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("rev-parse", c.rev_parse, c.rev_parse_rc);
    answer("config", c.config, c.config_rc);
    answer("status", "?? new.txt\n");
    EXPECT_EQ(git_has_uncommitted_changes(dir), c.answer);
    auto asked = take_calls();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().find(" status ") != std::string::npos, c.status_asked);
  }
}

TEST_F(FakeGit, OutputCutOffAtTheRunnersBoundsIsNoWholeAnswer) {
  using namespace std::string_literals;
  // One line longer than the runner keeps: nothing whole is left of it.
  const std::string endless(quorvane::platform::kMaxOutputBytes + 4096, 'M');
  answer("status", endless);
  EXPECT_TRUE(git_has_uncommitted_changes(dir));

  answer("status", "");
  answer("config", "local\0core.bare\nfalse\0"s + endless);
  EXPECT_TRUE(git_has_uncommitted_changes(dir));
  auto asked = take_calls();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().find(" status "), std::string::npos);
}

// git ended by the command's budget before it finished (a huge tree, a slow
// disk, a configuration read from a pipe) has given no answer: whatever step
// it was at, the folder counts as holding changes.
TEST_F(FakeGit, GitEndedBeforeItFinishedIsNoAnswer) {
  for (const char* step : {"rev-parse", "config", "status", "ls-tree"}) {
    SCOPED_TRACE(step);
    write_file(bin / (std::string(step) + ".hangs"), "");
    {
      quorvane::platform::CommandBudget budget(std::chrono::milliseconds(300));
      EXPECT_TRUE(git_has_uncommitted_changes(dir));
    }
    fs::remove(bin / (std::string(step) + ".hangs"));
    // The same steps finished: a clean status.
    EXPECT_FALSE(git_has_uncommitted_changes(dir));
  }
}

// A status that takes a while (a large repository on a slow disk) is waited
// for: git has half a minute, within the command's budget.
TEST_F(FakeGit, ASlowStatusIsWaitedFor) {
  write_file(bin / "status.slow", "12\n");
  const auto started = std::chrono::steady_clock::now();
  quorvane::platform::CommandBudget budget(std::chrono::seconds(60));
  const GitCheck check = check_git_repository(dir);
  EXPECT_EQ(check.state, GitState::Committed);
  EXPECT_TRUE(check.on_remote);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
}

// Any run that did not answer in full with status 0 leaves the folder
// counted as holding changes, whatever it printed.
TEST_F(FakeGit, EveryRunMustAnswerWithStatusZero) {
  EXPECT_FALSE(git_has_uncommitted_changes(dir));
  for (const char* step : {"rev-parse", "config", "status", "ls-tree"}) {
    for (int rc : {1, 128}) {
      SCOPED_TRACE(std::string(step) + " " + std::to_string(rc));
      const fs::path out = bin / (std::string(step) + ".out");
      const std::string kept = read_text(out);
      answer(step, kept, rc);
      EXPECT_TRUE(git_has_uncommitted_changes(dir));
      answer(step, kept, 0);
    }
  }
  EXPECT_FALSE(git_has_uncommitted_changes(dir));
}

// git gone between two runs: the runs after it gave no answer.
TEST_F(FakeGit, GitThatVanishesAfterTheFirstRunIsNoAnswer) {
  write_file(bin / "git", "#!/bin/sh\nrm -f \"$0\"\n" + read_text(bin / "git").substr(10));
  ::chmod((bin / "git").c_str(), 0755);
  EXPECT_TRUE(git_has_uncommitted_changes(dir));
  EXPECT_EQ(take_calls().size(), 1u);
  EXPECT_FALSE(fs::exists(bin / "git"));
  // Now it is not installed: no answer either.
  quorvane::testing::ScopedEnv only_bin({{"PATH", bin.string()}});
  EXPECT_EQ(check_git_repository(dir).state, GitState::Unknown);
}

// A git that did not start, for whatever reason (not there, not runnable, no
// time or resources left, a folder that is gone), has given no answer.
TEST_F(FakeGit, WhyGitDidNotStartDecides) {
  {
    quorvane::platform::CommandBudget spent(std::chrono::milliseconds(0));
    EXPECT_TRUE(git_has_uncommitted_changes(dir));
  }
  EXPECT_TRUE(take_calls().empty());
  EXPECT_TRUE(git_has_uncommitted_changes(t.path() / "gone"));
  {
    struct rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool starved = git_has_uncommitted_changes(dir);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(starved);
  }
  EXPECT_TRUE(take_calls().empty());
  write_file(bin / "git", "#!/no/such/interpreter\n");
  EXPECT_EQ(check_git_repository(dir).state, GitState::Unknown);
}

// The access times git moves are put back only where they were read:
// through the folders held while git ran, never by a name looked up again.
TEST_F(FakeGit, TimesGoBackThroughTheFoldersHeldWhileGitRan) {
  const fs::path outside = t.path() / "outside";
  const fs::path moved = t.path() / "moved";
  fs::create_directories(outside);
  write_file(dir / "a.txt", "a\n");
  // git reads the folder and a file, then the folder is swapped for a link.
  write_file(bin / "git", "#!/bin/sh\n[ -L '" + dir.string() + "' ] && exit 1\ntouch -a '" + (dir / "a.txt").string() +
                              "' '" + dir.string() + "'\nmv '" + dir.string() + "' '" + moved.string() + "'\nln -s '" +
                              outside.string() + "' '" + dir.string() + "'\nexit 1\n");
  quorvane::testing::set_age_days(dir / "a.txt", 300, 300);
  quorvane::testing::set_age_days(dir, 300, 300);
  quorvane::testing::set_age_days(outside, 500, 500);
  const auto accessed = [](const fs::path& p) { return platform::read_metadata(p, false)->accessed; };
  const auto folder = accessed(dir), file = accessed(dir / "a.txt"), target = accessed(outside);
  EXPECT_EQ(check_git_repository(dir).state, GitState::Unknown);
  ASSERT_TRUE(fs::is_symlink(dir));
  EXPECT_EQ(accessed(outside), target);
  EXPECT_EQ(accessed(moved), folder);
  EXPECT_EQ(accessed(moved / "a.txt"), file);
}

// Another file system, or another mount of the same one, inside the work
// tree is not the repository's: its times are neither read nor written.
TEST_F(FakeGit, TimesGoBackOnlyOnTheRepositorysOwnMount) {
  const fs::path source = t.path() / "bound";
  fs::create_directories(source);
  quorvane::testing::ScopedTmpfs tmpfs(dir / "tmpfs", 4);
  quorvane::testing::ScopedBindMount bind(source, dir / "bind");
  if (!tmpfs.mounted() || !bind.mounted()) GTEST_SKIP() << "cannot mount here: " << tmpfs.error() << bind.error();
  const std::vector<fs::path> files = {dir / "a.txt", dir / "tmpfs" / "f.txt", dir / "bind" / "f.txt"};
  const std::vector<platform::TimePoint> before = read_by_git(files);
  EXPECT_EQ(check_git_repository(dir).state, GitState::Unknown);
  EXPECT_EQ(platform::read_metadata(files[0], false)->accessed, before[0]);
  for (size_t k = 1; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    EXPECT_GT(platform::read_metadata(files[k], false)->accessed, before[k]);
  }
}

// A scanned repository's times come from its measuring walk, which stops 20
// levels down: what lies deeper is read for its times before git runs too.
TEST_F(FakeGit, TimesBelowTheMeasuredDepthGoBackToo) {
  fs::path deep = dir;
  for (int level = 0; level < kEntryWalkDepth + 2; ++level) deep /= "d";
  const std::vector<fs::path> files = {dir / "a.txt", deep / "f.txt"};
  const std::vector<platform::TimePoint> before = read_by_git(files);
  EXPECT_TRUE(measure_folder(dir, true).git_unanswered);
  for (size_t k = 0; k < files.size(); ++k)
    EXPECT_EQ(platform::read_metadata(files[k], false)->accessed, before[k]) << files[k];
}

// A git that answers that it found no repository, or that stopped at the
// user's own configuration before it looked for one, read nothing of the
// work tree: nothing is walked again to put times back after it. (The fake
// below reads a file all the same, to show whether a put-back walk ran.) A
// git that stopped anywhere else may have read what its configuration
// names: its times go back.
TEST_F(FakeGit, NothingIsWalkedAgainWhereGitFoundNoRepository) {
  const std::string home = platform::scan_home().native();
  struct Case {
    std::string complaint;
    bool put_back;
  } cases[] = {
      {"fatal: not a git repository (or any of the parent directories): .git", false},
      {"fatal: bad config line 1 in file " + home + "/.gitconfig", false},
      {"fatal: bad config line 1 in file " + (dir / ".git" / "config").string(), true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    const fs::path file = dir / "a.txt";
    const std::vector<platform::TimePoint> before = read_by_git({file});
    write_file(bin / "git", "#!/bin/sh\ntouch -a '" + file.string() + "'\necho '" + c.complaint + "' >&2\nexit 128\n");
    EXPECT_TRUE(measure_folder(dir, true).git_unanswered);
    const auto now = platform::read_metadata(file, false)->accessed;
    if (c.put_back) {
      EXPECT_EQ(now, before[0]);
    } else {
      EXPECT_GT(now, before[0]);
    }
  }
}

// The measuring walk keeps the folders' times as well as the files': git
// lists every folder of the work tree, near the top and in the deeper walks.
TEST_F(FakeGit, FolderTimesGoBackTooAfterAMeasuredScan) {
  const std::vector<fs::path> folders = {dir / "src", dir / "src" / "a" / "b" / "c", dir / "src" / "a" / "b" / "c" / "d"};
  read_by_git({folders.back() / "f.txt"});
  std::string touch = "#!/bin/sh\ntouch -a";
  std::vector<platform::TimePoint> made;
  for (const fs::path& f : folders) {
    quorvane::testing::set_age_days(f, 300, 300);
    made.push_back(platform::read_metadata(f, false)->accessed);
    touch += " '" + f.string() + "'";
  }
  write_file(bin / "git", touch + "\nexit 1\n");
  EXPECT_TRUE(measure_folder(dir, true).git_unanswered);
  for (size_t k = 0; k < folders.size(); ++k)
    EXPECT_EQ(platform::read_metadata(folders[k], false)->accessed, made[k]) << folders[k];
}

// Without a git to run, nothing of the work tree is read for its times.
TEST_F(FakeGit, NoGitNoTimesRead) {
  write_file(dir / "a.txt", "a\n");
  {
    KeptAccessTimes kept(dir);
    EXPECT_GT(kept.kept(), 0u);
  }
  quorvane::testing::ScopedEnv no_git({{"PATH", (t.path() / "nowhere").string()}});
  KeptAccessTimes kept(dir);
  EXPECT_EQ(kept.kept(), 0u);
}

TEST_F(FakeGit, SubmodulesAreAskedInThemselvesOnceTheyPassTheChecks) {
  using namespace std::string_literals;
  const fs::path lib = dir / "src" / "lib";
  answer("ls-tree", "040000 tree 143f0b735f10c9ebcee339c68af22877ca34a58a\tsrc\0"
                    "160000 commit 14530448dcb0cefb8fcb41c866e43c9a2f93305a\tsrc/lib\0"s);
  submodule_answers(lib);
  EXPECT_FALSE(git_has_uncommitted_changes(dir));
  std::vector<std::string> where;
  for (const auto& call : take_calls()) {
    const size_t bar = call.find('|');
    const std::string args = call.substr(0, bar);
    where.push_back(args.substr(kSame.size(), 6) + "@" +
                    call.substr(bar + 1, call.rfind('|') - bar - 1));
  }
  const std::string d = dir.string(), l = lib.string();
  EXPECT_EQ(where, (std::vector<std::string>{"rev-pa@" + d, "config@" + d, "status@" + d, "ls-fil@" + d,
                                            "ls-tre@" + d, "rev-pa@" + l, "config@" + l, "status@" + l,
                                            "ls-fil@" + l, "ls-tre@" + l, "worktr@" + l, "remote@" + l,
                                            "rev-pa@" + l, "config@" + l, "for-ea@" + l, "rev-li@" + l,
                                            "worktr@" + d, "remote@" + d, "rev-pa@" + d, "config@" + d,
                                            "for-ea@" + d, "rev-li@" + d}));

  submodule_answers(lib, " M lib.txt\n");
  EXPECT_TRUE(git_has_uncommitted_changes(dir));

  // A submodule that fails the checks is not asked for its status.
  struct Case {
    const char* name;
    const char* command;
    std::string out;
  } refused[] = {
      {"its own filter", "config", "local\0filter.x.clean\n./run\0"s},
      {"the superproject's repository", "rev-parse", dir.string() + "/.git\n" + dir.string() + "\n"},
      {"a git folder inside it", "rev-parse", lib.string() + "/x\n" + lib.string() + "\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    submodule_answers(lib);
    write_file(lib.string() + "." + c.command + ".out", c.out);
    take_calls();
    EXPECT_TRUE(git_has_uncommitted_changes(dir));
    for (const auto& call : take_calls())
      EXPECT_FALSE(call.find(" status ") != std::string::npos && call.find("|" + lib.string() + "|") != std::string::npos);
  }
}

TEST_F(FakeGit, SubmodulesNestedTooDeepAreNotAsked) {
  using namespace std::string_literals;
  const std::string gitlink = "160000 commit 14530448dcb0cefb8fcb41c866e43c9a2f93305a\tm\0"s;
  answer("ls-tree", gitlink);
  fs::path at = dir;
  for (int depth = 1; depth <= 8; ++depth) {
    at /= "m";
    submodule_answers(at);
    if (depth < 8) write_file(at.string() + ".ls-tree.out", gitlink);
  }
  // Eight levels are followed; a ninth is not.
  EXPECT_FALSE(git_has_uncommitted_changes(dir));
  write_file(at.string() + ".ls-tree.out", gitlink);
  submodule_answers(at / "m");
  EXPECT_TRUE(git_has_uncommitted_changes(dir));
}

// A listing of the commit names where submodules are; git runs in none of
// these places, and none reads as committed.
TEST_F(FakeGit, HostileTreeListingsRunNothingOutsideTheFolder) {
  using namespace std::string_literals;
  const fs::path outside = t.path() / "outside";
  fs::create_directories(outside / ".git");
  fs::create_directories(dir / "inner");
  fs::create_symlink(outside, dir / "link");
  fs::create_symlink(t.path(), dir / "up");
  fs::create_directories(dir / "filled");
  write_file(dir / "filled" / "mine.txt", "x\n");
  fs::create_directories(dir / "empty");
  const std::string head = "160000 commit 14530448dcb0cefb8fcb41c866e43c9a2f93305a\t";
  struct Case {
    std::string listing;
    bool answer;
  } cases[] = {
      {"", false},
      {head + "empty\0"s, false},  // a submodule not checked out
      {head + "filled\0"s, true},  // files git says nothing about
      {head + "missing\0"s, true},
      {head + "../outside\0"s, true},
      {head + outside.string() + "\0"s, true},
      {head + "link\0"s, true},
      {head + "up/outside\0"s, true},
      {head + "inner/../../outside\0"s, true},
      {head + "\0"s, true},
      {head + ".\0"s, true},
      {head + "..\0"s, true},
      {head + ".git\0"s, true},
      {head + ".GIT/modules\0"s, true},
      {head + "inner//x\0"s, true},
      {head + "inner/\0"s, true},
      {head + "inner/./x\0"s, true},
      {"160000 commit 14530448dcb0cefb8fcb41c866e43c9a2f93305a empty\0"s, true},
      {head + "empty", true},
      {"100644 blob 14530448dcb0cefb8fcb41c866e43c9a2f93305a\tfile\0"s, true},
      {"garbage\0"s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    answer("ls-tree", c.listing);
    EXPECT_EQ(git_has_uncommitted_changes(dir), c.answer);
    for (const auto& call : take_calls()) EXPECT_NE(call.find("|" + dir.string() + "|"), std::string::npos) << call;
  }
}

TEST(GitProgram, MissingGitIsNoAnswer) {
  TempDir t;
  fs::create_directories(t.path() / "repo" / ".git");
  fs::create_directories(t.path() / "empty-bin");
  quorvane::testing::ScopedEnv env({{"PATH", (t.path() / "empty-bin").string()}});
  EXPECT_EQ(check_git_repository(t.path() / "repo").state, GitState::Unknown);
}


// What a scanned project folder is told, end to end from real repositories
// in a temporary home: only what git answered in full reads as committed,
// only what git shows on a remote reads as backed up, every repository the
// walk meets counts, and a probe that did not answer is not "not running".
class UncommittedWork : public ::testing::Test {
 public:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    env = isolated_git_home(home());
  }
  void git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", dir.string(), "-c", "user.email=t@example.org", "-c", "user.name=t"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = platform::run_program("git", full);
    ASSERT_EQ(r.exit_code, 0) << dir << ": git " << args[0];
  }
  // A committed repository, over 1 MiB through an ignored file.
  void make_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    write_file(dir / "README.md", "hello\n");
    write_file(dir / ".gitignore", "assets/\n");
    git(dir, {"add", "README.md", ".gitignore"});
    git(dir, {"commit", "-q", "-m", "first"});
    quorvane::testing::make_sparse_file(dir / "assets" / "data.bin", 2 * 1024 * 1024);
  }
  // A clone of a bare repository, everything pushed.
  void make_pushed_repo(const fs::path& dir) {
    const fs::path origin = t.path() / "remotes" / (std::to_string(remotes++) + ".git");
    fs::create_directories(origin);
    git(origin, {"init", "-q", "--bare", "-b", "main"});
    make_repo(dir);
    git(dir, {"remote", "add", "origin", origin.string()});
    git(dir, {"push", "-q", "-u", "origin", "main"});
  }
  fs::path home() const { return t.path() / "home"; }
  fs::path documents() const { return home() / "Documents"; }

  TempDir t;
  std::unique_ptr<quorvane::testing::ScopedEnv> env;
  int remotes = 0;
};

TEST_F(UncommittedWork, WhatTheScanSays) {
  using Build = std::function<fs::path(UncommittedWork&, const fs::path& dir)>;
  // Where git is looked for while the entry is analysed.
  enum class Git { Real, NotOnPath, MissingInterpreter, BadFormat };
  struct Row {
    const char* name;
    Build build;
    const char* safety;
    std::string verdict;
    std::string reason;
    std::vector<std::string> evidence;
    Git git = Git::Real;
    bool needs_user = false;  // folders that only a user other than root cannot read
    const char* category = "Documents";
    // When set, the system state is probed through fake tools in `bin`
    // (docker stopped and an explorer-only process list, unless changed
    // here), under a short budget for programs.
    std::function<void(const fs::path& bin)> tools = nullptr;
    std::vector<std::string> reasoning = {};  // checked when given
  };
  const auto hangs = [](const fs::path& bin, const std::string& name) {
    write_file(bin / name, "#!/bin/sh\nexec /bin/sleep 1000\n");
    ::chmod((bin / name).c_str(), 0755);
  };
  const Build docker_data = [](UncommittedWork& f, const fs::path&) {
    // The disk of Docker's virtual machine, as a drill-down of its folder meets it.
    const fs::path d = f.home() / "AppData" / "Local" / "Docker" / "wsl" / "data" / "ext4.vhdx";
    quorvane::testing::make_sparse_file(d, 2 * 1024 * 1024);
    return d;
  };
  const Build app_cache = [](UncommittedWork& f, const fs::path&) {
    const fs::path d = f.home() / "Library" / "Caches" / "Slack";
    quorvane::testing::make_sparse_file(d / "Cache.db", 2 * 1024 * 1024);
    return d;
  };
  const std::string stop = "\u26A0\uFE0F STOP CONTAINERS FIRST";
  const std::string stop_reason =
      "Docker has running containers RIGHT NOW. Stop them first with 'docker stop $(docker ps -q)' then clean. Or "
      "run 'docker system prune -a' to clean only unused data.";
  const std::string clean_now = "\u2705 YES \u2014 Clean it now";
  // The disk file itself was last written 400 days ago.
  const std::vector<std::string> docker_review = {"\u2713 Not modified in 400 days",
                                                  "\u2717 Purpose not fully determined"};
  const std::string check_kept = "\u26A0\uFE0F CHECK CONTAINERS AND VOLUMES FIRST";
  const std::string not_listed =
      "Docker did not answer, so Quorvane could not list the containers and volumes it keeps here. What they hold, "
      "such as a database or uploads, is deleted with this data. Start Docker and check with 'docker ps -a' and "
      "'docker volume ls' before removing anything.";
  const std::vector<std::string> docker_idle = {
      "\u2713 No active containers", "\u2713 Auto-generated cache \u2014 recreates on demand",
      "\u2713 No personal files \u2014 only downloaded images", "\u2713 No active dependencies"};
  const std::string cache_running_reason =
      "Slack is currently running. Quit it first, then clean. Cache rebuilds next time you open it.";
  const std::string cache_idle_reason =
      "Slack is not running. This cache regenerates automatically next time you open the app. Zero data loss.";
  const std::vector<std::string> cache_running = {
      "\u2717 App is currently running", "\u2713 Auto-generated cache \u2014 recreates on use",
      "\u2713 No personal files in cache data", "\u2717 Recently used (0 days ago)"};
  // A folder holding 2 MiB at `rel` below the home folder.
  const auto home_folder = [](fs::path rel) -> Build {
    return [rel = std::move(rel)](UncommittedWork& f, const fs::path&) {
      const fs::path d = f.home() / rel;
      quorvane::testing::make_sparse_file(d / "data.bin", 2 * 1024 * 1024);
      return d;
    };
  };
  const Build docker_cache = home_folder("Library/Caches/docker");
  const Build app_data = home_folder("Library/Application Support/Spotify");
  const std::string stop_unchecked =
      "Quorvane could not check whether Docker has running containers. Stop any first with 'docker stop $(docker ps "
      "-q)' then clean. Or run 'docker system prune -a' to clean only unused data.";
  const std::string cache_unchecked_reason =
      "Quorvane could not check whether Slack is running. Quit it first, then clean. Cache rebuilds next time you "
      "open it.";
  const std::vector<std::string> cache_unchecked = {
      "\u2717 Could not check whether the app is running", "\u2713 Auto-generated cache \u2014 recreates on use",
      "\u2713 No personal files in cache data", "\u2717 Recently used (0 days ago)"};
  // A docker whose "info" and "ps" answer as the script says.
  const auto docker_says = [](std::string script) {
    return [script](const fs::path& bin) { write_file(bin / "docker", "#!/bin/sh\n" + script); };
  };
  const std::string denied =
      "[ \"$1\" = info ] || exit 0\necho 'permission denied while trying to connect to the Docker daemon socket at "
      "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.47/info\": dial unix "
      "/var/run/docker.sock: connect: permission denied' >&2\nexit 1\n";
  const auto tasklist_says = [](std::string out, int code) {
    return [out, code](const fs::path& bin) { quorvane::testing::write_fake_program(bin, "tasklist", out, code); };
  };
  const std::vector<std::string> cache_idle = {
      "\u2713 App is not running", "\u2713 Auto-generated cache \u2014 recreates on use",
      "\u2713 No personal files in cache data", "\u2717 Recently used (0 days ago)"};
  const std::string archive = "\U0001F4E6 ARCHIVE \u2014 Move to external drive";
  const std::string on_remote =
      "Git project not touched in 400 days. All changes are committed. Safe to archive to external storage \u2014 "
      "your code lives on GitHub/remote.";
  const std::string local_only =
      "Git project not touched in 400 days. All changes are committed, but git does not show every commit on a "
      "remote: some may exist only in this folder. Safe to archive to external storage \u2014 keep the copy, it may "
      "be the only one.";
  const std::string dirty = "\U0001F6AB NO \u2014 Has uncommitted code changes";
  const std::string dirty_reason =
      "This project has uncommitted Git changes. You have work that hasn't been pushed. DO NOT delete.";
  const std::string unanswered = "\U0001F6AB NO \u2014 Uncommitted changes not ruled out";
  const std::string unanswered_reason =
      "Git could not check this project for uncommitted changes, so it may hold work that hasn't been pushed. DO NOT "
      "delete.";
  const std::vector<std::string> review = {"\u2717 Recently modified", "\u2717 Purpose not fully determined"};
  // Kept for its work: the advice speaks of that work.
  const std::vector<std::string> kept_dirty = {"\u2717 Has uncommitted changes", "\u2717 Cannot be auto-regenerated"};
  const std::vector<std::string> kept_unanswered = {"\u2717 Could not check for uncommitted changes",
                                                    "\u2717 Cannot be auto-regenerated"};
  const std::vector<std::string> backed_up = {"\u2713 Not accessed in 400 days", "\u2713 No uncommitted changes",
                                              "\u2713 Has version control backup"};
  const std::vector<std::string> only_here = {
      "\u2713 Not accessed in 400 days", "\u2713 No uncommitted changes",
      "\u2717 No remote copy confirmed \u2014 some commits may exist only in this folder"};
  const Build pushed = [](UncommittedWork& f, const fs::path& d) {
    f.make_pushed_repo(d);
    return d;
  };
  const Build local = [](UncommittedWork& f, const fs::path& d) {
    f.make_repo(d);
    return d;
  };
  // A pushed repository where git is first told something that hides
  // changes (`setting`), then changed behind git's back.
  using Change = std::function<void(UncommittedWork&, const fs::path&)>;
  const auto hidden = [](std::vector<std::string> setting, Change change) -> Build {
    return [setting = std::move(setting), change = std::move(change)](UncommittedWork& f, const fs::path& d) {
      f.make_pushed_repo(d);
      f.git(d, setting);
      change(f, d);
      return d;
    };
  };
  const Change edit_readme = [](UncommittedWork&, const fs::path& d) { write_file(d / "README.md", "changed\n"); };
  const Change remove_readme = [](UncommittedWork&, const fs::path& d) { fs::remove(d / "README.md"); };
  // A pushed repository, then one git command.
  const auto pushed_then = [](std::vector<std::string> args) -> Build {
    return [args = std::move(args)](UncommittedWork& f, const fs::path& d) {
      f.make_pushed_repo(d);
      f.git(d, args);
      return d;
    };
  };
  // A committed repository whose only remote is a bare copy in the home's
  // Downloads, everything pushed to it, named by `scheme` and its path.
  const auto copy_in_the_home = [](std::string name, std::string scheme) -> Build {
    return [name = std::move(name), scheme = std::move(scheme)](UncommittedWork& f, const fs::path& d) {
      f.make_repo(d);
      const fs::path bare = f.home() / "Downloads" / name;
      fs::create_directories(bare);
      f.git(bare, {"init", "-q", "--bare", "-b", "main"});
      f.git(d, {"remote", "add", "origin", scheme + bare.string()});
      f.git(d, {"push", "-q", "-u", "origin", "main"});
      return d;
    };
  };
  // A pushed repository with one more commit that only `keep` holds on to.
  const auto commit_kept_by = [](std::vector<std::string> keep) -> Build {
    return [keep = std::move(keep)](UncommittedWork& f, const fs::path& d) {
      f.make_pushed_repo(d);
      f.git(d, {"checkout", "-q", "--detach"});
      write_file(d / "release.txt", "only here\n");
      f.git(d, {"add", "release.txt"});
      f.git(d, {"commit", "-q", "-m", "release"});
      f.git(d, keep);
      f.git(d, {"checkout", "-q", "main"});
      return d;
    };
  };
  // A pushed repository with a linked worktree elsewhere, at the pushed commit.
  const auto with_worktree = [](Change change) -> Build {
    return [change = std::move(change)](UncommittedWork& f, const fs::path& d) {
      f.make_pushed_repo(d);
      const fs::path wt = f.t.path() / "elsewhere" / d.filename();
      f.git(d, {"worktree", "add", "-q", "--detach", wt.string()});
      change(f, wt);
      return d;
    };
  };
  const Row rows[] = {
      // git that cannot run has not answered.
      {"clean-pushed", pushed, "Archive", archive, on_remote, backed_up},
      {"git-not-on-path", pushed, "Review", unanswered, unanswered_reason, kept_unanswered, Git::NotOnPath},
      {"git-missing-interpreter", pushed, "Review", unanswered, unanswered_reason, kept_unanswered, Git::MissingInterpreter},
      {"git-bad-format", pushed, "Review", unanswered, unanswered_reason, kept_unanswered, Git::BadFormat},
      // Edits git is told to hide.
      {"assume-unchanged-edit", hidden({"update-index", "--assume-unchanged", "README.md"}, edit_readme), "Review",
       dirty, dirty_reason, kept_dirty},
      {"assume-unchanged-removed", hidden({"update-index", "--assume-unchanged", "README.md"}, remove_readme),
       "Review", dirty, dirty_reason, kept_dirty},
      {"skip-worktree-edit", hidden({"update-index", "--skip-worktree", "README.md"}, edit_readme), "Review", dirty,
       dirty_reason, kept_dirty},
      {"ignore-stat-edit",
       hidden({"config", "core.ignoreStat", "true"},
              [](UncommittedWork& f, const fs::path& d) {
                write_file(d / "notes.txt", "one\n");
                f.git(d, {"add", "notes.txt"});
                f.git(d, {"commit", "-q", "-m", "notes"});
                f.git(d, {"push", "-q"});
                write_file(d / "notes.txt", "two\n");
              }),
       "Review", dirty, dirty_reason, kept_dirty},
      {"ignore-case-new-file",
       hidden({"config", "core.ignoreCase", "true"},
              [](UncommittedWork&, const fs::path& d) { write_file(d / "readme.MD", "mine\n"); }),
       "Review", dirty, dirty_reason, kept_dirty},
      {"sparse-checkout-clean",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         write_file(d / "docs" / "guide.md", "guide\n");
         f.git(d, {"add", "docs"});
         f.git(d, {"commit", "-q", "-m", "docs"});
         f.git(d, {"push", "-q"});
         f.git(d, {"sparse-checkout", "set", "--no-cone", "/*", "!/docs/"});
         return d;
       },
       "Archive", archive, on_remote, backed_up},
      // What git could not read.
      {"folder-too-deep-for-git",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         // A chain of folders whose deepest part is past the longest path
         // git opens: it warns that it could not open the folder, prints
         // nothing and exits 0; the untracked work at the bottom is unseen.
         const std::string name(200, 'd');
         std::vector<std::string> tracked;
         std::string rel;
         int at = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         for (int level = 1; level <= 22 && at >= 0; ++level) {
           rel += (rel.empty() ? "" : "/") + name;
           ::mkdirat(at, name.c_str(), 0755);
           const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
           ::close(at);
           at = next;
           if (level < 20 || level == 22) {
             const int fd = ::openat(at, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(::write(fd, "x\n", 2), 2);
             ::close(fd);
           }
           if (level < 20) tracked.push_back(rel + "/f.txt");
         }
         if (at >= 0) ::close(at);
         std::vector<std::string> add = {"add", "--"};
         add.insert(add.end(), tracked.begin(), tracked.end());
         f.git(d, add);
         f.git(d, {"commit", "-q", "-m", "deep"});
         f.git(d, {"push", "-q"});
         return d;
       },
       "Review", unanswered, unanswered_reason, kept_unanswered},
      {"folder-git-cannot-open",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         write_file(d / "private" / "diary.txt", "mine\n");
         ::chmod((d / "private").c_str(), 0);
         return d;
       },
       "Review", unanswered, unanswered_reason, kept_unanswered, Git::Real, true},
      // The remote is claimed only where git shows everything on one.
      {"no-remote", local, "Archive", archive, local_only, only_here},
      {"ahead-of-upstream",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         write_file(d / "more.txt", "more\n");
         f.git(d, {"add", "more.txt"});
         f.git(d, {"commit", "-q", "-m", "more"});
         return d;
       },
       "Archive", archive, local_only, only_here},
      // An upstream is not needed: what git shows on the remote is there.
      {"branch-without-upstream", pushed_then({"branch", "experiment"}), "Archive", archive, on_remote, backed_up},
      {"only-a-stash",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         write_file(d / "README.md", "half done\n");
         f.git(d, {"stash", "-q"});
         return d;
       },
       "Archive", archive, local_only, only_here},
      {"commit-only-on-a-tag", commit_kept_by({"tag", "local-release"}), "Archive", archive, local_only, only_here},
      {"commit-only-on-another-ref", commit_kept_by({"update-ref", "refs/backup/x", "HEAD"}), "Archive", archive,
       local_only, only_here},
      // A remote counts only where its URL names a place outside the entry.
      {"origin-is-the-folder",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_repo(d);
         f.git(d, {"remote", "add", "origin", "."});
         f.git(d, {"fetch", "-q", "origin"});
         f.git(d, {"branch", "-q", "-u", "origin/main"});
         return d;
       },
       "Archive", archive, local_only, only_here},
      {"origin-bare-inside-the-folder",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_repo(d);
         const fs::path bare = d / "assets" / "backup.git";
         fs::create_directories(bare);
         f.git(bare, {"init", "-q", "--bare", "-b", "main"});
         f.git(d, {"remote", "add", "origin", bare.string()});
         f.git(d, {"push", "-q", "-u", "origin", "main"});
         return d;
       },
       "Archive", archive, local_only, only_here},
      // A copy elsewhere in the home goes with the home: no backup.
      {"origin-bare-elsewhere-in-the-home", copy_in_the_home("app-backup.git", ""), "Archive", archive, local_only,
       only_here},
      {"origin-file-url-in-the-home", copy_in_the_home("site-backup.git", "file://"), "Archive", archive, local_only,
       only_here},
      {"upstream-remote-without-url", pushed_then({"config", "--unset", "remote.origin.url"}), "Archive", archive,
       local_only, only_here},
      // A remote-tracking branch that is stale, on a disk not plugged in now.
      {"remote-folder-gone",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d);
         fs::remove_all(f.t.path() / "remotes");
         return d;
       },
       "Archive", archive, on_remote, backed_up},
      // Linked worktrees keep their index and commits in the folder's git folder.
      {"linked-worktree-clean", with_worktree([](UncommittedWork&, const fs::path&) {}), "Archive", archive, on_remote,
       backed_up},
      {"linked-worktree-with-changes",
       with_worktree([](UncommittedWork& f, const fs::path& wt) {
         write_file(wt / "README.md", "edited\n");
         write_file(wt / "new.txt", "new\n");
         write_file(wt / "staged.txt", "staged\n");
         f.git(wt, {"add", "staged.txt"});
       }),
       "Review", dirty, dirty_reason, kept_dirty},
      {"linked-worktree-folder-gone",
       with_worktree([](UncommittedWork&, const fs::path& wt) { fs::remove_all(wt); }), "Review", unanswered,
       unanswered_reason, kept_unanswered},
      // Repositories below the top of the entry.
      {"folder-of-projects",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d / "alpha");
         f.make_pushed_repo(d / "beta");
         write_file(d / "beta" / "wip.txt", "work in progress\n");
         return d;
       },
       "Review", dirty, dirty_reason, kept_dirty},
      {"folder-of-clean-projects",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d / "alpha");
         f.make_pushed_repo(d / "beta");
         return d;
       },
       "Archive", "\U0001F4E6 ARCHIVE \u2014 Not opened in over a year",
       "Not accessed in 400 days (over a year). Move to an external drive rather than deleting \u2014 this is your "
       "personal data.",
       // The projects it holds are version control, every commit on a remote.
       {"\u2713 Not accessed in 400 days", "\u2713 No uncommitted changes", "\u2713 Has version control backup"}},
      {"repository-in-a-subfolder",
       [](UncommittedWork& f, const fs::path& d) {
         f.make_pushed_repo(d / "app" / "src");
         write_file(d / "app" / "src" / "new.rs", "fn main() {}\n");
         return d;
       },
       "Review", dirty, dirty_reason, kept_dirty},
      {"dangling-git-link",
       [](UncommittedWork&, const fs::path& d) {
         quorvane::testing::make_sparse_file(d / "data.bin", 2 * 1024 * 1024);
         fs::create_symlink("/nonexistent/repository", d / ".git");
         return d;
       },
       "Review", unanswered, unanswered_reason, kept_unanswered},
      // Git folders found by their layout are asked up to a cap; how many
      // went unasked is said.
      {"more-repositories-than-asked",
       [](UncommittedWork& f, const fs::path& d) {
         for (size_t k = 0; k <= kMaxRepositories; ++k) {
           const fs::path r = d / ("p" + std::to_string(k) + ".git");
           fs::create_directories(r);
           f.git(r, {"init", "-q", "--bare"});
         }
         quorvane::testing::make_sparse_file(d / "data.bin", 2 * 1024 * 1024);
         return d;
       },
       "Review", unanswered,
       "Git could not check 1 of the 33 repositories in this folder for uncommitted changes, so they may hold work "
       "that hasn't been pushed. DO NOT delete.",
       kept_unanswered},
      // Work trees past that many are each asked: these hold nothing made
      // here, and the folder is judged as the user's own files.
      {"more-work-trees-than-git-folders-asked",
       [](UncommittedWork& f, const fs::path& d) {
         for (size_t k = 0; k <= kMaxRepositories; ++k) {
           const fs::path r = d / ("p" + std::to_string(k));
           fs::create_directories(r);
           f.git(r, {"init", "-q"});
         }
         quorvane::testing::make_sparse_file(d / "data.bin", 2 * 1024 * 1024);
         return d;
       },
       "Review", "\U0001F6AB NO \u2014 This is your active data",
       "Accessed 0 days ago. This is your personal/work data. Keep it.",
       {"\u2717 Recently modified", "\u2717 Purpose not fully determined"}},
      // Probes that did not answer are not "not running".
      {"docker-info-hangs", docker_data, "Review", stop, stop_unchecked, docker_review, Git::Real, false, "Docker",
       [&](const fs::path& bin) { hangs(bin, "docker"); }},
      {"docker-ps-hangs", docker_data, "Review", stop, stop_unchecked, docker_review, Git::Real, false, "Docker",
       [&](const fs::path& bin) {
         write_file(bin / "docker", "#!/bin/sh\n[ \"$1\" = info ] && exit 0\nexec /bin/sleep 1000\n");
       }},
      // A failure other than "the daemon cannot be reached" is no answer.
      {"docker-info-denied", docker_data, "Review", stop, stop_unchecked, docker_review, Git::Real, false, "Docker",
       docker_says(denied)},
      {"docker-ps-fails", docker_data, "Review", stop, stop_unchecked, docker_review, Git::Real, false, "Docker",
       docker_says("[ \"$1\" = info ] && exit 0\necho 'Error response from daemon: i/o timeout' >&2\nexit 1\n")},
      {"docker-ps-only-complains", docker_data, "Review", stop, stop_unchecked, docker_review, Git::Real, false,
       "Docker", docker_says("[ \"$1\" = info ] && exit 0\necho 'Error response from daemon: i/o timeout' >&2\n")},
      {"docker-running-containers", docker_data, "Review", stop, stop_reason, docker_review, Git::Real, false, "Docker",
       docker_says("[ \"$1\" = info ] && exit 0\necho 3f2a9c1b7d4e\n")},
      {"docker-cache-info-denied", docker_cache, "Safe", clean_now,
       "docker is not running. This cache regenerates automatically next time you open the app. Zero data loss.",
       {"\u2717 Could not check for active containers", "\u2713 Auto-generated cache \u2014 recreates on demand",
        "\u2713 No personal files \u2014 only downloaded images", "\u2717 Containers may depend on this data"},
       Git::Real, false, "Developer", docker_says(denied),
       {"Regenerates automatically", "No personal files inside",
        "Could not check for active containers \u2014 stop any first"}},
      // Containers and volumes live in the engine's data whether or not it
      // runs: an engine that did not answer listed none of them.
      {"docker-not-running", docker_data, "Review", check_kept, not_listed, docker_review, Git::Real, false, "Docker",
       [](const fs::path&) {}},
      {"docker-absent", docker_data, "Review", check_kept, not_listed, docker_review, Git::Real, false, "Docker",
       [](const fs::path& bin) { fs::remove(bin / "docker"); }},
      {"docker-socket-missing", docker_data, "Review", check_kept, not_listed, docker_review, Git::Real, false,
       "Docker",
       docker_says("echo 'error during connect: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.47/info\": dial unix "
                   "/var/run/docker.sock: connect: no such file or directory' >&2\nexit 1\n")},
      {"docker-state-not-probed", docker_data, "Review", check_kept, not_listed, docker_review, Git::Real, false,
       "Docker"},
      // Only an engine that answered and listed no container and no volume
      // leaves nothing of the user's in its data.
      {"docker-answered-nothing-kept", docker_data, "Safe", clean_now,
       "Docker is running but nothing is active — no containers, no important volumes. This is all just cached "
       "layers taking up space.",
       docker_idle, Git::Real, false, "Docker", docker_says("[ \"$1\" = info ] && exit 0\nexit 0\n")},
      {"tasklist-hangs", app_cache, "Safe", "\u2705 YES \u2014 But quit the app first", cache_unchecked_reason,
       cache_unchecked, Git::Real, false, "Developer", [&](const fs::path& bin) { hangs(bin, "tasklist"); }},
      {"tasklist-denied", app_cache, "Safe", "\u2705 YES \u2014 But quit the app first", cache_unchecked_reason,
       cache_unchecked, Git::Real, false, "Developer", tasklist_says("ERROR: Access denied\r\n", 1)},
      {"tasklist-cut-inside-a-line", app_cache, "Safe", "\u2705 YES \u2014 But quit the app first",
       cache_unchecked_reason, cache_unchecked, Git::Real, false, "Developer",
       tasklist_says("Image Name   PID\r\nexplorer.exe  1234 Console\r\nSlack.e", 0)},
      {"tasklist-lists-the-app", app_cache, "Safe", "\u2705 YES \u2014 But quit the app first", cache_running_reason,
       cache_running, Git::Real, false, "Developer",
       tasklist_says("Image Name   PID\r\nexplorer.exe  1234 Console\r\nslack.exe  4242 Console\r\n", 0)},
      {"app-data-tasklist-denied", app_data, "Review", "\U0001F6AB NO \u2014 Could not check whether the app is running",
       "Quorvane could not check whether Spotify is running right now. Deleting its data while it runs could corrupt "
       "it. Quit the app first if you want to clean this.",
       {"\u2717 Could not check whether the app is running", "\u2717 Recently modified (0 days ago)"}, Git::Real, false,
       "Developer", tasklist_says("ERROR: Access denied\r\n", 1)},
      {"xcode-build-cache-tasklist-denied", home_folder("Library/Developer/Xcode/DerivedData/App-abc"), "Safe",
       "\u2705 YES \u2014 Clean it (close Xcode first)",
       "Quorvane could not check whether Xcode is open. Close it first, then clean. It rebuilds in 2-5 minutes on next "
       "open.",
       {"\u2717 Could not check whether Xcode is open",
        "\u2713 Auto-generated build cache \u2014 recreates on compile",
        "\u2713 No personal files \u2014 only compiled binaries", "\u2713 Source code stored separately"},
       Git::Real, false, "Developer", tasklist_says("ERROR: Access denied\r\n", 1)},
      {"simulators-tasklist-denied", home_folder("Library/Developer/CoreSimulator/Devices"), "Review",
       "\u26A0\uFE0F CLOSE XCODE FIRST",
       "Quorvane could not check whether Xcode is open, and it may be using simulator data. Close Xcode, then clean.",
       {"\u2717 Could not check whether Xcode is open", "\u2713 Re-downloadable from Apple",
        "\u2713 No personal project data"},
       Git::Real, false, "Developer", tasklist_says("ERROR: Access denied\r\n", 1)},
      {"application-tasklist-denied", home_folder("Applications/Spotify.app"), "Review",
       "\U0001F6AB NO \u2014 Could not check whether it is running",
       "Quorvane could not check whether Spotify.app is running right now. You can't remove a running application.",
       review, Git::Real, false, "Applications", tasklist_says("ERROR: Access denied\r\n", 1)},
      {"app-data-tasklist-lists-the-app", app_data, "Review", "\U0001F6AB NO \u2014 app is currently running",
       "Spotify is running right now. Deleting its data while running could corrupt it. Quit the app first if you "
       "want to clean this.",
       {"\u2717 App is currently running", "\u2717 Recently modified (0 days ago)"}, Git::Real, false, "Developer",
       tasklist_says("Image Name   PID\r\nSpotify.exe  4242 Console\r\n", 0)},
      {"tasklist-not-installed", app_cache, "Safe", clean_now, cache_idle_reason, cache_idle, Git::Real, false,
       "Developer", [](const fs::path& bin) { fs::remove(bin / "tasklist"); }},
  };
  const bool root = ::geteuid() == 0;
  const fs::path fake_bin = t.path() / "fake-bin";
  write_file(fake_bin / "missing-interpreter" / "git", "#!/no/such/interpreter\n");
  write_file(fake_bin / "bad-format" / "git", std::string("\x7f" "ELF\x02\x01\x01\0garbage", 16));
  fs::create_directories(fake_bin / "none");
  for (const char* d : {"missing-interpreter", "bad-format"}) ::chmod((fake_bin / d / "git").c_str(), 0755);
  SystemState fixed;
  fixed.tasklist_lines = {"explorer.exe  1234 console"};
  for (const Row& row : rows) {
    if (row.needs_user && root) continue;
    SCOPED_TRACE(row.name);
    SystemState state = fixed;
    if (row.tools) {
      const fs::path bin = t.path() / "tools" / row.name;
      quorvane::testing::FakeTools fakes(bin);
      for (const char* name : {"docker", "tasklist"})
        if (fs::exists(bin / name)) ::chmod((bin / name).c_str(), 0755);
      row.tools(bin);
      if (fs::exists(bin / "docker")) ::chmod((bin / "docker").c_str(), 0755);
      // A tool that hangs is ended by the command's budget; the others are
      // given all the time they need, however loaded the machine.
      std::optional<platform::CommandBudget> budget;
      if (platform::contains(row.name, "hangs")) budget.emplace(std::chrono::milliseconds(800));
      state = probe_system_state();
    }
    const fs::path entry = row.build(*this, documents() / row.name);
    ASSERT_FALSE(HasFatalFailure());
    // A folder is as young as what it holds: one advised to be archived is
    // old through and through; the others keep their fresh changes.
    if (std::string_view(row.safety) == "Archive") {
      for (const auto& e : fs::recursive_directory_iterator(entry)) quorvane::testing::set_age_days(e.path(), 400, 400);
    }
    quorvane::testing::set_age_days(entry, 400, 400);
    std::unique_ptr<quorvane::testing::ScopedEnv> path;
    if (row.git != Git::Real) {
      const char* bin = row.git == Git::NotOnPath ? "none" : row.git == Git::BadFormat ? "bad-format" : "missing-interpreter";
      path = std::make_unique<quorvane::testing::ScopedEnv>(
          std::map<std::string, std::string>{{"PATH", (fake_bin / bin).string()}});
    }
    const bool folder = fs::is_directory(entry);
    const auto item = analyze_entry({entry, folder ? 0 : fs::file_size(entry), folder}, {row.category, row.category, state});
    path.reset();
    if (row.needs_user) ::chmod((entry / "private").c_str(), 0755);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(safety_level_name(item->safety), row.safety);
    EXPECT_EQ(item->verdict, row.verdict);
    EXPECT_EQ(item->verdict_reason, row.reason);
    EXPECT_EQ(item->evidence, row.evidence);
    if (!row.reasoning.empty()) {
      EXPECT_EQ(item->reasoning, row.reasoning);
    }
  }
}

}  // namespace
