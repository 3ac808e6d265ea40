// A repository is known by what it is, wherever it lies in an item: a git
// folder by its layout whatever its name (bare, renamed, kept beside its
// work tree, a superproject's copy of a submodule), another system's
// repository by its own folder or file, and what the walk never reached is
// not known at all. None of them is ever Safe or advised for removal, in any
// scan location. Built with a real git, each case in a temporary home of its
// own.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/json.h"
#include "platform/process.h"
#include "scan_test_support.h"
#include "scanner/drilldown.h"
#include "support/as_user.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr int kDays = 200;

const std::string kArchive = "\U0001F4E6 ARCHIVE \u2014 Move to external drive";
const std::string kDirty = "\U0001F6AB NO \u2014 Has uncommitted code changes";
const std::string kNotRuledOut = "\U0001F6AB NO \u2014 Uncommitted changes not ruled out";
const std::string kUnreached = "\u26A0\uFE0F REVIEW \u2014 Not every folder inside could be checked";
const std::string kOnlyHere = "\u2717 No remote copy confirmed \u2014 some commits may exist only in this folder";
const std::string kOtherVcsReason =
    "This folder holds a Mercurial, Jujutsu or Fossil repository, which Quorvane cannot check, so it may hold work "
    "that exists nowhere else. DO NOT delete.";

std::string local_only_reason() {
  return "Git project not touched in " + std::to_string(kDays) +
         " days. All changes are committed, but git does not show every commit on a remote: some may exist only in "
         "this folder. Safe to archive to external storage \u2014 keep the copy, it may be the only one.";
}

class RepositoryLayouts : public ::testing::Test {
 public:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    home = t.path() / "home";
    fs::create_directories(home);
  }
  void git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", dir.string(), "-c", "user.email=t@example.org", "-c", "user.name=t",
                                  "-c", "protocol.file.allow=always"};
    full.insert(full.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
    o.unset_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_PARAMETERS",
                   "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"};
    auto r = platform::run_program("git", full, o);
    ASSERT_EQ(r.exit_code, 0) << dir << ": git " << args[0] << "\n" << r.out;
  }
  // A repository with one commit and no remote.
  void make_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    commit(dir, "README.md");
  }
  void commit(const fs::path& dir, const std::string& file) {
    write_file(dir / file, "only here: " + file + "\n");
    git(dir, {"add", file});
    git(dir, {"commit", "-q", "-m", file});
  }
  // A bare repository at `at` holding the only copy of a commit made outside
  // the home.
  void make_bare_only_copy(const fs::path& at) {
    const fs::path source = t.path() / ("source-" + std::to_string(sources++));
    make_repo(source);
    fs::create_directories(at);
    git(at, {"init", "-q", "--bare", "-b", "main"});
    git(source, {"push", "-q", at.string(), "main"});
  }
  fs::path outside_remote() {
    const fs::path at = t.path() / "remotes" / (std::to_string(sources++) + ".git");
    fs::create_directories(at);
    git(at, {"init", "-q", "--bare", "-b", "main"});
    return at;
  }

  // Scans the home with everything in it `kDays` old; the reply's value.
  Json scan() {
    age_all();
    quorvane::testing::FakeTools tools(t.path() / "bin");
    quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                      {"XDG_CONFIG_HOME", (home / ".config").string()},
                                      {"GIT_CONFIG_NOSYSTEM", "1"}},
                                     {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                      "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
    const auto r = quorvane::testing::invoke("scan_storage", "", {});
    Json reply = Json::parse(r.reply(), nullptr, false);
    EXPECT_TRUE(!reply.is_discarded() && reply["ok"] == true) << r.reply().substr(0, 300);
    return reply.is_discarded() ? Json() : reply["value"];
  }
  void age_all() {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(home)) all.push_back(e.path());
    for (const fs::path& p : all) set_age_days(p, kDays, kDays);
  }

  TempDir t;
  fs::path home;
  int sources = 0;
};

// What the item must read as.
enum class Reads { OnlyHere, Dirty, OtherVcs, Unreached, Unchecked, Backed };

struct Case {
  const char* name;
  const char* item;  // below the home
  std::function<void(RepositoryLayouts&, const fs::path& home)> build;
  Reads reads;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"bare-one-level-below-in-downloads", "Downloads/repo-backups",
       [](RepositoryLayouts& f, const fs::path& h) { f.make_bare_only_copy(h / "Downloads/repo-backups/thesis.git"); },
       Reads::OnlyHere},
      {"bare-deep-in-gradle-caches", ".gradle/caches",
       [](RepositoryLayouts& f, const fs::path& h) {
         f.make_bare_only_copy(h / ".gradle/caches/transforms-3/a/b/work.git");
       },
       Reads::OnlyHere},
      {"bare-in-npm-cacache", "AppData/Local/npm-cache/_cacache",
       [](RepositoryLayouts& f, const fs::path& h) {
         f.make_bare_only_copy(h / "AppData/Local/npm-cache/_cacache/index-v5/work.git");
       },
       Reads::OnlyHere},
      {"bare-in-cargo-registry-src", ".cargo/registry/src",
       [](RepositoryLayouts& f, const fs::path& h) {
         f.make_bare_only_copy(h / ".cargo/registry/src/github.com-1ecc6299db9ec823/work.git");
       },
       Reads::OnlyHere},
      {"bare-in-pycache", "AppData/Local/Temp/__pycache__",
       [](RepositoryLayouts& f, const fs::path& h) {
         f.make_bare_only_copy(h / "AppData/Local/Temp/__pycache__/work.git");
       },
       Reads::OnlyHere},
      {"renamed-git-folder", "Downloads/proj-old",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path p = h / "Downloads/proj-old";
         f.make_repo(p);
         fs::rename(p / ".git", p / ".git.bak");
       },
       Reads::OnlyHere},
      {"git-folder-beside-its-work-tree", "Downloads/stuff",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path s = h / "Downloads/stuff";
         fs::create_directories(s / "proj");
         f.git(s, {"--git-dir=proj.gitdir", "--work-tree=proj", "init", "-q", "-b", "main"});
         f.git(s, {"--git-dir=proj.gitdir", "config", "core.worktree", "../proj"});
         write_file(s / "proj/notes.txt", "mine\n");
         f.git(s, {"--git-dir=proj.gitdir", "add", "notes.txt"});
         f.git(s, {"--git-dir=proj.gitdir", "commit", "-q", "-m", "notes"});
       },
       Reads::OnlyHere},
      {"git-folder-beside-its-work-tree-edited", "Downloads/stuff",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path s = h / "Downloads/stuff";
         fs::create_directories(s / "proj");
         f.git(s, {"--git-dir=proj.gitdir", "--work-tree=proj", "init", "-q", "-b", "main"});
         f.git(s, {"--git-dir=proj.gitdir", "config", "core.worktree", "../proj"});
         write_file(s / "proj/notes.txt", "mine\n");
         f.git(s, {"--git-dir=proj.gitdir", "add", "notes.txt"});
         f.git(s, {"--git-dir=proj.gitdir", "commit", "-q", "-m", "notes"});
         write_file(s / "proj/notes.txt", "mine, edited\n");
       },
       Reads::Dirty},
      // The superproject is pushed; its submodule's last commit lives only in
      // the superproject's git folder once the submodule is deinitialised.
      {"commits-only-in-git-modules", "Downloads/super",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path lib = f.t.path() / "lib-source";
         f.make_repo(lib);
         const fs::path super = h / "Downloads/super";
         f.make_repo(super);
         f.git(super, {"submodule", "add", "-q", lib.string(), "lib"});
         f.git(super, {"commit", "-q", "-m", "lib"});
         const fs::path remote = f.outside_remote();
         f.git(super, {"remote", "add", "origin", remote.string()});
         f.git(super, {"push", "-q", "-u", "origin", "main"});
         f.commit(super / "lib", "fix.txt");
         f.git(super, {"submodule", "deinit", "-q", "-f", "lib"});
       },
       Reads::OnlyHere},
      // With the submodule's commits on its remote too, nothing is only here:
      // no false caution either.
      {"git-modules-all-pushed", "Downloads/super",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path lib = f.t.path() / "lib-source";
         f.make_repo(lib);
         const fs::path super = h / "Downloads/super";
         f.make_repo(super);
         f.git(super, {"submodule", "add", "-q", lib.string(), "lib"});
         f.git(super, {"commit", "-q", "-m", "lib"});
         const fs::path remote = f.outside_remote();
         f.git(super, {"remote", "add", "origin", remote.string()});
         f.git(super, {"push", "-q", "-u", "origin", "main"});
       },
       Reads::Backed},
      {"unpushed-clone-22-levels-down", "Downloads/deep",
       [](RepositoryLayouts& f, const fs::path& h) {
         fs::path at = h / "Downloads/deep";
         for (int k = 1; k <= 21; ++k) at /= "d" + std::to_string(k);
         f.make_repo(at / "clone");
       },
       Reads::Unreached},
      {"mercurial", "Downloads/hg-proj",
       [](RepositoryLayouts&, const fs::path& h) { write_file(h / "Downloads/hg-proj/.hg/requires", "store\n"); },
       Reads::OtherVcs},
      {"jujutsu-below", "Downloads/work",
       [](RepositoryLayouts&, const fs::path& h) { write_file(h / "Downloads/work/site/.jj/repo/x", "x\n"); },
       Reads::OtherVcs},
      {"fossil-checkout", "AppData/Local/Temp/fossil-proj",
       [](RepositoryLayouts&, const fs::path& h) { write_file(h / "AppData/Local/Temp/fossil-proj/.fslckout", "x"); },
       Reads::OtherVcs},
      {"fossil-checkout-old-name", ".gradle/caches",
       [](RepositoryLayouts&, const fs::path& h) { write_file(h / ".gradle/caches/vcs-1/p/_FOSSIL_", "x"); },
       Reads::OtherVcs},
      // The other scan locations: a clone with only-local work, a bare
      // repository as the item itself.
      {"clone-only-local-in-temp", "AppData/Local/Temp/old-clone",
       [](RepositoryLayouts& f, const fs::path& h) { f.make_repo(h / "AppData/Local/Temp/old-clone"); },
       Reads::OnlyHere},
      {"clone-unpushed-in-app-cache", "AppData/Local/Microsoft/tool-src",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path p = h / "AppData/Local/Microsoft/tool-src";
         f.make_repo(p);
         const fs::path remote = f.outside_remote();
         f.git(p, {"remote", "add", "origin", remote.string()});
         f.git(p, {"push", "-q", "-u", "origin", "main"});
         f.commit(p, "fix.txt");
       },
       Reads::OnlyHere},
      {"bare-in-nuget-cache", "AppData/Local/NuGet/v3-cache",
       [](RepositoryLayouts& f, const fs::path& h) {
         f.make_bare_only_copy(h / "AppData/Local/NuGet/v3-cache/pkg/src.git");
       },
       Reads::OnlyHere},
      {"clone-only-local-in-docker-data", "AppData/Local/Docker/build-context",
       [](RepositoryLayouts& f, const fs::path& h) { f.make_repo(h / "AppData/Local/Docker/build-context"); },
       Reads::OnlyHere},
      {"bare-item-in-videos", "Videos/edits.git",
       [](RepositoryLayouts& f, const fs::path& h) { f.make_bare_only_copy(h / "Videos/edits.git"); },
       Reads::OnlyHere},
      // A clone of a mirror in the home: what it fetched from the mirror
      // counts only while the mirror still holds it. Here a branch pushed
      // to the mirror was deleted there, and its commit collected.
      {"clone-of-a-home-mirror-that-dropped-its-branch", "Downloads/co",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path source = f.t.path() / "source-feat";
         f.make_repo(source);
         const fs::path remote = f.outside_remote();
         f.git(source, {"push", "-q", remote.string(), "main"});
         const fs::path mirror = h / "Downloads/mirror.git";
         f.git(f.t.path(), {"clone", "-q", "--mirror", remote.string(), mirror.string()});
         const fs::path co = h / "Downloads/co";
         f.git(f.t.path(), {"clone", "-q", mirror.string(), co.string()});
         f.git(co, {"checkout", "-q", "-b", "feat"});
         f.commit(co, "feat.txt");
         f.git(co, {"push", "-q", "origin", "feat"});
         f.git(mirror, {"branch", "-q", "-D", "feat"});
         f.git(mirror, {"gc", "-q", "--prune=now"});
       },
       Reads::OnlyHere},
      // A git folder whose "objects" or "refs" is a link (git follows it,
      // the walk does not), or whose "objects" is no folder at all (git
      // refuses it, and what it made is still there).
      {"bare-whose-objects-is-a-link", "Downloads/bk",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path b = h / "Downloads/bk/w.git";
         f.make_bare_only_copy(b);
         fs::rename(b / "objects", h / "Downloads/bk/store");
         fs::create_directory_symlink("../store", b / "objects");
       },
       Reads::OnlyHere},
      {"bare-whose-refs-is-a-link", "Downloads/bk",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path b = h / "Downloads/bk/w.git";
         f.make_bare_only_copy(b);
         fs::rename(b / "refs", h / "Downloads/bk/refstore");
         fs::create_directory_symlink("../refstore", b / "refs");
       },
       Reads::OnlyHere},
      {"bare-whose-objects-is-a-file", "Downloads/bk",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path b = h / "Downloads/bk/w.git";
         f.make_bare_only_copy(b);
         fs::rename(b / "objects", b / "objects.d");
         write_file(b / "objects", "moved\n");
       },
       Reads::Unchecked},
      // A mirror of a remote outside, as the item itself and one level
      // below: git is asked of both alike, and what it keeps is elsewhere.
      {"mirror-item-of-an-outside-remote", "Downloads/m.git",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path source = f.t.path() / "source-mirrored";
         f.make_repo(source);
         const fs::path remote = f.outside_remote();
         f.git(source, {"push", "-q", remote.string(), "main"});
         f.git(f.t.path(), {"clone", "-q", "--mirror", remote.string(), (h / "Downloads/m.git").string()});
       },
       Reads::Backed},
      {"mirror-below-the-item-of-an-outside-remote", "Downloads/bk",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path source = f.t.path() / "source-mirrored";
         f.make_repo(source);
         const fs::path remote = f.outside_remote();
         f.git(source, {"push", "-q", remote.string(), "main"});
         f.git(f.t.path(), {"clone", "-q", "--mirror", remote.string(), (h / "Downloads/bk/m.git").string()});
       },
       Reads::Backed},
      {"uncommitted-in-android", "AppData/Local/Android/my-app",
       [](RepositoryLayouts& f, const fs::path& h) {
         const fs::path p = h / "AppData/Local/Android/my-app";
         f.make_repo(p);
         write_file(p / "README.md", "edited\n");
       },
       Reads::Dirty},
  };
  return table;
}

class EachLayout : public RepositoryLayouts, public ::testing::WithParamInterface<size_t> {};

TEST_P(EachLayout, IsNeverSafeAndSaysWhatItIs) {
  const Case& c = cases()[GetParam()];
  c.build(*this, home);
  ASSERT_FALSE(HasFatalFailure());
  // Big enough to be an item, and none of a repository's work: ignored by
  // the item's own one.
  make_sparse_file(home / c.item / "payload.bin", 2 * MiB);
  if (fs::is_directory(home / c.item / ".git")) write_file(home / c.item / ".git/info/exclude", "payload.bin\n");
  const Json value = scan();
  ASSERT_FALSE(value.is_null());
  std::uint64_t safe_bytes = 0;
  const Json* item = nullptr;
  for (const Json& i : value["items"]) {
    if (i["safety"] == "Safe") safe_bytes += i["size_bytes"].get<std::uint64_t>();
    if (i["path"] == (home / c.item).string()) item = &i;
  }
  EXPECT_EQ(value["safe_recovery_bytes"].get<std::uint64_t>(), safe_bytes);
  ASSERT_NE(item, nullptr) << c.item;
  const std::string verdict = (*item)["verdict"].get<std::string>();
  const std::string reason = (*item)["verdict_reason"].get<std::string>();
  const auto evidence = (*item)["evidence"].get<std::vector<std::string>>();
  if (c.reads == Reads::Backed) {
    EXPECT_EQ((*item)["safety"], "Safe");
    return;
  }
  EXPECT_NE((*item)["safety"], "Safe");
  // Nothing in its texts reassures.
  for (const char* said : {"Likely safe to remove", "\u2705", "No personal files", "Nothing permanent"})
    EXPECT_EQ(item->dump().find(said), std::string::npos) << said;
  switch (c.reads) {
    case Reads::OnlyHere:
      EXPECT_EQ((*item)["safety"], "Archive");
      EXPECT_EQ(verdict, kArchive);
      EXPECT_EQ(reason, local_only_reason());
      EXPECT_NE(std::find(evidence.begin(), evidence.end(), kOnlyHere), evidence.end());
      break;
    case Reads::Dirty:
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ(verdict, kDirty);
      break;
    case Reads::OtherVcs:
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ(verdict, kNotRuledOut);
      EXPECT_EQ(reason, kOtherVcsReason);
      EXPECT_EQ(evidence, (std::vector<std::string>{"\u2717 Could not check for uncommitted changes",
                                                    "\u2717 Cannot be auto-regenerated"}));
      break;
    case Reads::Unreached:
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ(verdict, kUnreached);
      EXPECT_EQ(evidence, (std::vector<std::string>{"\u2717 Not every folder inside could be checked"}));
      break;
    case Reads::Unchecked:
      EXPECT_EQ((*item)["safety"], "Review");
      EXPECT_EQ(verdict, kNotRuledOut);
      EXPECT_NE(std::find(evidence.begin(), evidence.end(), "\u2717 Could not check for uncommitted changes"),
                evidence.end());
      break;
    case Reads::Backed:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Found, EachLayout, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = cases()[info.param].name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The drill-down finds them too: a bare repository in a project's
// node_modules cache leaves the node_modules child no Safe answer.
TEST_F(RepositoryLayouts, TheDrillDownFindsABareRepositoryInANodeModulesCache) {
  const fs::path web = home / "Documents/web";
  write_file(web / "package.json", "{\"name\": \"web\", \"dependencies\": {\"left-pad\": \"1.3.0\"}}\n");
  make_bare_only_copy(web / "node_modules/.cache/work.git");
  ASSERT_FALSE(HasFatalFailure());
  make_sparse_file(web / "node_modules/left-pad/index.bin", 2 * MiB);
  age_all();
  quorvane::testing::FakeTools tools(t.path() / "bin");
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {"GIT_DIR"}};
  const auto children = get_item_children(web.string());
  ASSERT_TRUE(children) << children.error();
  const ScanItem* child = nullptr;
  for (const ScanItem& i : children.value())
    if (i.name == "node_modules") child = &i;
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->safety, SafetyLevel::Archive);
  EXPECT_EQ(child->verdict, kArchive);
}

}  // namespace

namespace {

// A folder the scan cannot read may hold anything: the item that holds it is
// no longer Safe, and says why. As an ordinary user, since root reads every
// folder.
TEST_F(RepositoryLayouts, AFolderThatCannotBeReadLeavesTheItemUnchecked) {
  if (const std::string why = quorvane::testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path item = home / "Downloads/stuff";
  make_sparse_file(item / "payload.bin", 2 * MiB);
  write_file(item / "locked/clone/notes.txt", "mine\n");
  quorvane::testing::FakeTools tools(t.path() / "bin");
  quorvane::testing::give_to_spare_user(t.path());
  // The build may lie in a folder only its owner can enter (a checkout in a
  // private home): the spare user runs a copy of the program of its own.
  const fs::path program = t.path() / "quorvane-invoke";
  std::error_code copied;
  fs::copy_file(QUORVANE_INVOKE, program, copied);
  ASSERT_FALSE(copied) << copied.message();
  fs::permissions(item / "locked", fs::perms::none);
  // Last: listing a folder can move its access time.
  age_all();
  const std::string said = quorvane::testing::run_as_spare_user([&]() -> std::string {
    quorvane::testing::ScopedEnv env{{{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {"GIT_DIR"}};
    quorvane::platform::RunOptions options;
    options.time_limit = std::chrono::minutes(5);
    const auto r = quorvane::platform::run_program(program.string(), {"scan_storage"}, options);
    const auto lines = r.lines();
    return lines.empty() ? std::string() : lines.back();
  });
  fs::permissions(item / "locked", fs::perms::owner_all);
  const Json value = Json::parse(said, nullptr, false);
  ASSERT_TRUE(!value.is_discarded() && value["ok"] == true) << said.substr(0, 300);
  const Json* found = nullptr;
  for (const Json& i : value["value"]["items"])
    if (i["path"] == item.string()) found = &i;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["safety"], "Review");
  EXPECT_EQ((*found)["verdict"], kUnreached);
  EXPECT_EQ((*found)["evidence"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"\u2717 Not every folder inside could be checked"}));
}

}  // namespace

namespace {

// git reads a git folder it is asked about, and the work tree its
// configuration names: no scan makes the next one see them as used today.
TEST_F(RepositoryLayouts, AskingAGitFolderLeavesItsAccessTimesAsTheyWere) {
  make_bare_only_copy(home / "Downloads/repo-backups/thesis.git");
  const fs::path s = home / "Downloads/stuff";
  fs::create_directories(s / "proj");
  git(s, {"--git-dir=proj.gitdir", "--work-tree=proj", "init", "-q", "-b", "main"});
  git(s, {"--git-dir=proj.gitdir", "config", "core.worktree", "../proj"});
  write_file(s / "proj/notes.txt", "mine\n");
  git(s, {"--git-dir=proj.gitdir", "add", "notes.txt"});
  git(s, {"--git-dir=proj.gitdir", "commit", "-q", "-m", "notes"});
  ASSERT_FALSE(HasFatalFailure());
  make_sparse_file(home / "Downloads/repo-backups/payload.bin", 2 * MiB);
  make_sparse_file(s / "payload.bin", 2 * MiB);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The second scan sees the times the first one left.
    const Json value = run == 0 ? scan() : [&] {
      quorvane::testing::FakeTools tools(t.path() / "bin");
      quorvane::testing::ScopedEnv env{{{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {"GIT_DIR"}};
      return Json::parse(quorvane::testing::invoke("scan_storage", "", {}).reply())["value"];
    }();
    for (const char* item : {"Downloads/repo-backups", "Downloads/stuff"}) {
      const Json* found = nullptr;
      for (const Json& i : value["items"])
        if (i["path"] == (home / item).string()) found = &i;
      ASSERT_NE(found, nullptr) << item;
      EXPECT_EQ((*found)["last_accessed_days"], kDays) << item;
      EXPECT_EQ((*found)["safety"], "Archive") << item;
    }
  }
}

}  // namespace

namespace {

// In the user's own places a folder too deep to read to the bottom keeps the
// place's own answer, and its evidence says what was not looked at.
TEST_F(RepositoryLayouts, AnItemNotReadToTheBottomSaysSoWhateverItReadsAs) {
  fs::path at = home / "Documents/thesis";
  make_sparse_file(at / "payload.bin", 2 * MiB);
  for (int k = 1; k <= 21; ++k) at /= "d" + std::to_string(k);
  write_file(at / "chapter.txt", "mine\n");
  const Json value = scan();
  const Json* found = nullptr;
  for (const Json& i : value["items"])
    if (i["path"] == (home / "Documents/thesis").string()) found = &i;
  ASSERT_NE(found, nullptr);
  EXPECT_NE((*found)["safety"], "Safe");
  const auto evidence = (*found)["evidence"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(evidence.begin(), evidence.end(), "\u2717 Not every folder inside could be checked"),
            evidence.end());
}

}  // namespace

namespace {

// A git folder found by its layout is asked only once its own configuration
// has passed: one that names a program is never handed to git's status, and
// the program never runs.
TEST_F(RepositoryLayouts, AGitFolderWhoseConfigurationStartsAProgramIsNotAsked) {
  const fs::path s = home / "Downloads/stuff";
  fs::create_directories(s / "proj");
  git(s, {"--git-dir=proj.gitdir", "--work-tree=proj", "init", "-q", "-b", "main"});
  git(s, {"--git-dir=proj.gitdir", "config", "core.worktree", "../proj"});
  write_file(s / "proj/notes.txt", "mine\n");
  git(s, {"--git-dir=proj.gitdir", "add", "notes.txt"});
  git(s, {"--git-dir=proj.gitdir", "commit", "-q", "-m", "notes"});
  ASSERT_FALSE(HasFatalFailure());
  const fs::path marker = t.path() / "ran";
  git(s, {"--git-dir=proj.gitdir", "config", "filter.x.clean", "touch " + marker.string() + "; cat"});
  write_file(s / "proj/.gitattributes", "* filter=x\n");
  make_sparse_file(s / "payload.bin", 2 * MiB);
  const Json value = scan();
  const Json* found = nullptr;
  for (const Json& i : value["items"])
    if (i["path"] == s.string()) found = &i;
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ((*found)["safety"], "Review");
  EXPECT_EQ((*found)["verdict"], kNotRuledOut);
}

}  // namespace
