#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include "platform/process.h"
#include "platform/walk.h"

#include "scan_test_support.h"
#include "scanner/drilldown.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class DrillDown : public ::testing::Test {
 protected:
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path dir = t.path() / "Explorer";
};

// A folder whose path is longer than one system call takes, as the
// drill-down itself answers it, is drilled into like any other.
TEST_F(DrillDown, AFolderWhosePathIsLongerThanAnyCallTakesIsDrilledInto) {
  const std::string long_name(200, 'n');
  fs::path deep = dir;
  fs::create_directories(deep);
  int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 25 && fd >= 0; ++level) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    deep /= long_name;
  }
  ASSERT_GE(fd, 0);
  // The last level holds a 2 MiB folder.
  ASSERT_EQ(::mkdirat(fd, "big", 0755), 0);
  const int big = ::openat(fd, "big", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int file = ::openat(big, "blob", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::ftruncate(file, static_cast<off_t>(2 * MiB)), 0);
  ::close(file);
  ::close(big);
  ::close(fd);
  ASSERT_GT(deep.native().size(), 4096u);

  // Its parent lists it with its long path; that path drills further.
  auto parent = get_item_children(deep.parent_path().string());
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_EQ(parent.value().size(), 1u);
  EXPECT_EQ(parent.value()[0].path, deep.string());
  auto children = get_item_children(parent.value()[0].path);
  ASSERT_TRUE(children) << children.error();
  ASSERT_EQ(children.value().size(), 1u);
  EXPECT_EQ(children.value()[0].path, (deep / "big").string());
  EXPECT_EQ(children.value()[0].size_bytes, 2 * MiB);
}

TEST_F(DrillDown, FailureTexts) {
  auto missing = get_item_children((t.path() / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist");
  write_file(t.path() / "file.txt", "x");
  auto file = get_item_children((t.path() / "file.txt").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Cannot read directory: Not a directory");
  EXPECT_EQ(get_item_children("").error(), "Path does not exist");
}

// A relative path would be resolved against the working folder, whatever
// that is: refused as the vault and the archive refuse one, before anything
// is read.
TEST_F(DrillDown, ARelativePathIsRefused) {
  for (const std::string path : {"../../..", ".", "Downloads", "./x/../y"}) {
    auto r = get_item_children(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "Refusing to open " + path + ": the path is not absolute");
  }
}

TEST_F(DrillDown, EmptyOrSmallChildren) {
  fs::create_directories(dir);
  auto empty = get_item_children(dir.string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
  make_sparse_file(dir / "small.bin", MiB - 1);
  make_sparse_file(dir / "sub" / "a", MiB / 2);
  make_sparse_file(dir / "sub" / "b", MiB / 2 - 1);
  EXPECT_TRUE(get_item_children(dir.string()).value().empty());
}

TEST_F(DrillDown, ChildrenMeasuredAndLabelled) {
  make_sparse_file(dir / "exact.bin", MiB);
  make_sparse_file(dir / ".hidden-cache" / "blob", 3 * MiB);
  fs::path deep = dir / "deep";
  for (int i = 0; i < 30; ++i) deep /= "d";
  make_sparse_file(deep / "bottom.bin", 2 * MiB);
  make_sparse_file(dir / "deep" / "top.bin", 1);
  // A link inside a child is not followed.
  make_sparse_file(t.path() / "elsewhere" / "huge", 50 * MiB);
  fs::create_directory_symlink(t.path() / "elsewhere", dir / "deep" / "link");

  std::string asked = dir.string() + "/";  // handed back exactly as received
  auto r = get_item_children(asked);
  ASSERT_TRUE(r);
  const auto& items = r.value();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, ".hidden-cache");
  EXPECT_EQ(items[0].size_bytes, 3 * MiB);
  EXPECT_EQ(items[1].name, "deep");
  EXPECT_EQ(items[1].size_bytes, 2 * MiB + 1);
  EXPECT_EQ(items[2].name, "exact.bin");
  EXPECT_EQ(items[2].size_bytes, MiB);
  for (const auto& item : items) {
    EXPECT_EQ(item.category, "Drill-down");
    EXPECT_EQ(item.subcategory, asked);
    EXPECT_EQ(item.file_count, 0u);
    EXPECT_TRUE(item.largest_files.empty());
    EXPECT_EQ(item.last_accessed_days, std::nullopt);
    EXPECT_FALSE(item.verdict.empty());
  }
  EXPECT_EQ(items[2].path, asked + "exact.bin");
}

TEST_F(DrillDown, EqualSizesKeepListingOrder) {
  for (const char* n : {"a.bin", "b.bin", "c.bin", "d.bin"}) make_sparse_file(dir / n, 2 * MiB);
  auto r = get_item_children(dir.string());
  ASSERT_TRUE(r);
  std::vector<std::string> got;
  for (const auto& i : r.value()) got.push_back(i.name);
  EXPECT_EQ(got, quorvane::testing::listing_order(dir));
}

// The children are measured at once but come out as one measured after the
// other would give them; the system state is probed once per call (three
// children, one `tasklist` run) and not at all when no child is large enough.
TEST_F(DrillDown, ChildrenMeasuredTogetherAndOneProbePerCall) {
  const fs::path runs = t.path() / "tasklist-runs";
  write_file(tools.bin() / "tasklist", "#!/bin/sh\necho run >> '" + runs.string() + "'\necho explorer.exe 1234\n");
  fs::permissions(tools.bin() / "tasklist", fs::perms::owner_all);
  auto count_runs = [&] {
    std::error_code ec;
    return fs::exists(runs, ec) ? fs::file_size(runs) / 4 : 0;
  };
  fs::create_directories(dir);
  EXPECT_TRUE(get_item_children(dir.string()).value().empty());
  EXPECT_EQ(count_runs(), 0u);

  for (int i = 0; i < 6; ++i) {
    fs::path child = dir / ("tree-" + std::to_string(i));
    for (int j = 0; j < 5; ++j) make_sparse_file(child / ("s" + std::to_string(j)) / "x" / "y" / "blob", MiB / 2);
  }
  make_sparse_file(dir / "file.bin", 3 * MiB);
  make_sparse_file(t.path() / "target" / "inside" / "blob", 4 * MiB);
  // A child link weighs what moving it takes: itself, too little to list.
  fs::create_directory_symlink(t.path() / "target", dir / "link");
  std::vector<std::pair<std::string, std::uint64_t>> want;
  for (const std::string& name : quorvane::testing::listing_order(dir)) {
    if (name != "link") want.emplace_back(name, platform::tree_size(dir / name));
  }
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  for (int workers : {1, 8}) {
    tbb::task_arena arena(workers);
    const std::uint64_t before = count_runs();
    Result<std::vector<ScanItem>> r = Err{std::string()};
    arena.execute([&] { r = get_item_children(dir.string()); });
    ASSERT_TRUE(r);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& i : r.value()) got.emplace_back(i.name, i.size_bytes);
    EXPECT_EQ(got, want) << workers;
    EXPECT_EQ(count_runs() - before, 1u) << workers;
  }
}

}  // namespace

namespace {

// The page shows a name that is not valid text with U+FFFD and hands that
// text back: the drill-down lists the folder it showed, and refuses a text
// that shows two entries rather than list the other one.
TEST_F(DrillDown, AShownNameListsTheFolderItShowedOrIsRefusedWhenItShowsTwo) {
  const fs::path raw = dir / "big\xff";
  make_sparse_file(raw / "inside.bin", 2 * MiB);
  const std::string shown = (dir / "big\xEF\xBF\xBD").string();
  auto r = get_item_children(shown);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].name, "inside.bin");
  EXPECT_EQ(r.value()[0].path, shown + "/inside.bin");
  EXPECT_EQ(r.value()[0].subcategory, shown);

  make_sparse_file(dir / "big\xEF\xBF\xBD" / "twin.bin", 3 * MiB);
  auto twin = get_item_children(shown);
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), shown + " names more than one entry: several entries in " + dir.string() +
                              " show as \"big\xEF\xBF\xBD\"; rename them so that each name is valid text");
  // Below a folder whose name is not text, the children's texts lead back too.
  fs::remove_all(dir / "big\xEF\xBF\xBD");
  make_sparse_file(raw / "sub" / "deep.bin", 2 * MiB);
  auto deeper = get_item_children(shown + "/sub");
  ASSERT_TRUE(deeper) << deeper.error();
  ASSERT_EQ(deeper.value().size(), 1u);
  EXPECT_EQ(deeper.value()[0].name, "deep.bin");
}

}  // namespace

namespace {

// A drilled folder that holds a repository is asked of git as a scanned one
// is: only git's whole answer reads as committed, and work that git shows
// uncommitted, or could not rule out, is never offered for cleaning.
class DrilledRepositories : public ::testing::Test {
 public:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
  }
  void git(const fs::path& at, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", at.string(), "-c", "user.email=t@example.org", "-c", "user.name=t"};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_EQ(platform::run_program("git", full).exit_code, 0) << at << ": git " << args[0];
  }
  // A committed project of a little over 1 MiB.
  void make_repo(const fs::path& at) {
    fs::create_directories(at);
    git(at, {"init", "-q"});
    write_file(at / "main.py", "print('hello')\n");
    make_sparse_file(at / "data.bin", 2 * MiB);
    git(at, {"add", "-A"});
    git(at, {"commit", "-q", "-m", "first"});
  }
  void edit_and_add_a_module(const fs::path& at) {
    write_file(at / "main.py", "print('hello, again')\n");
    write_file(at / "helpers.py", "def help(): pass\n");
  }
  // The whole tree as old as the project, the edits included; set once it
  // is all listed, since listing a folder moves its access time.
  static void age(const fs::path& top, double days) {
    std::vector<fs::path> all{top};
    for (const auto& e : fs::recursive_directory_iterator(top)) all.push_back(e.path());
    for (const fs::path& p : all) quorvane::testing::set_age_days(p, days, days);
  }

  TempDir t;
  fs::path home = t.path() / "home";
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"GIT_CONFIG_NOSYSTEM", "1"}},
                                   {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_PARAMETERS"}};
};

TEST_F(DrilledRepositories, AreJudgedByWhatGitAnswers) {
  enum class Git { Real, NotOnPath, BudgetSpent };
  struct Row {
    const char* drilled;  // below the home
    const char* child;
    std::function<void(DrilledRepositories&, const fs::path& parent)> build;
    const char* safety;
    std::string verdict;
    std::vector<std::string> evidence;
    Git git = Git::Real;
  };
  const std::string dirty = "\U0001F6AB NO \u2014 Has uncommitted code changes";
  const std::string unanswered = "\U0001F6AB NO \u2014 Uncommitted changes not ruled out";
  const std::string archive = "\U0001F4E6 ARCHIVE \u2014 Move to external drive";
  const std::vector<std::string> kept_dirty = {"\u2717 Has uncommitted changes", "\u2717 Cannot be auto-regenerated"};
  const std::vector<std::string> kept_unanswered = {"\u2717 Could not check for uncommitted changes",
                                                    "\u2717 Cannot be auto-regenerated"};
  const std::vector<std::string> committed = {
      "\u2713 Not accessed in 300 days", "\u2713 No uncommitted changes",
      "\u2717 No remote copy confirmed \u2014 some commits may exist only in this folder"};
  const auto edited = [](DrilledRepositories& f, const fs::path& parent) {
    f.make_repo(parent / "app");
    f.edit_and_add_a_module(parent / "app");
  };
  const auto clean = [](DrilledRepositories& f, const fs::path& parent) { f.make_repo(parent / "app"); };
  // A web project whose installed packages hold a clone with a fix of the user's own.
  const auto patched_clone = [](DrilledRepositories& f, const fs::path& site) {
    write_file(site / "package.json", "{\"name\": \"site\", \"dependencies\": {\"left-pad\": \"^1.3.0\"}}\n");
    write_file(site / "package-lock.json", "{}\n");
    f.make_repo(site / "node_modules" / "left-pad");
    write_file(site / "node_modules" / "left-pad" / "main.py", "print('fixed')\n");
  };
  const Row rows[] = {
      {"Desktop/Old Projects", "app", edited, "Review", dirty, kept_dirty},
      {"Downloads/Old Projects", "app", edited, "Review", dirty, kept_dirty},
      {"Documents/site/node_modules", "left-pad",
       [&](DrilledRepositories& f, const fs::path& modules) { patched_clone(f, modules.parent_path()); }, "Review",
       dirty, kept_dirty},
      {"Documents/shop", "node_modules", patched_clone, "Review", dirty, kept_dirty},
      {"Desktop/Finished", "app", clean, "Archive", archive, committed},
      {"Desktop/No Git", "app", clean, "Review", unanswered, kept_unanswered, Git::NotOnPath},
      {"Desktop/No Time", "app", clean, "Review", unanswered, kept_unanswered, Git::BudgetSpent},
  };
  const fs::path no_git = t.path() / "no-git";
  fs::create_directories(no_git);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.drilled) + "/" + row.child);
    const fs::path parent = home / row.drilled;
    row.build(*this, parent);
    ASSERT_FALSE(HasFatalFailure());
    age(home / fs::path(row.drilled).begin()->string(), 300);
    std::optional<quorvane::testing::ScopedEnv> path;
    if (row.git == Git::NotOnPath) path.emplace(std::map<std::string, std::string>{{"PATH", no_git.string()}});
    std::optional<platform::CommandBudget> budget;
    if (row.git == Git::BudgetSpent) budget.emplace(std::chrono::milliseconds(0));
    auto children = get_item_children(parent.string());
    budget.reset();
    path.reset();
    ASSERT_TRUE(children) << children.error();
    const ScanItem* item = nullptr;
    for (const ScanItem& i : children.value())
      if (i.name == row.child) item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(safety_level_name(item->safety)), row.safety);
    EXPECT_EQ(item->verdict, row.verdict);
    EXPECT_EQ(item->evidence, row.evidence);
  }
}

}  // namespace

namespace {

// The times put back after git ran in a repository below a drilled child are
// the ones the drill found, not ones another repository's git moved before
// this one was asked (a repository's configuration may name a file of its
// neighbour, which git then reads).
TEST_F(DrillDown, RepositoriesBelowAChildGetBackTheTimesTheDrillFound) {
  const fs::path work = dir / "Work";
  make_sparse_file(work / "data.bin", 2 * MiB);
  const std::vector<std::string> repositories = {"one", "two"};
  std::map<std::string, platform::TimePoint> found;
  std::string script = "#!/bin/sh\nhere=$(pwd)\necho \"$here\" >> '" + (t.path() / "calls").string() + "'\n";
  for (const std::string& r : repositories) {
    fs::create_directories(work / r / ".git");
    write_file(work / r / "notes.txt", "x\n");
    quorvane::testing::set_age_days(work / r / "notes.txt", 300, 300);
    found[r] = platform::read_metadata(work / r / "notes.txt", false)->accessed;
    script += "[ \"$here\" = '" + (work / r).string() + "' ] || touch -a '" + (work / r / "notes.txt").string() + "'\n";
  }
  write_file(tools.bin() / "git", script + "exit 1\n");
  ::chmod((tools.bin() / "git").c_str(), 0755);

  auto children = get_item_children(dir.string());
  ASSERT_TRUE(children) << children.error();
  ASSERT_EQ(children.value().size(), 1u);
  std::vector<std::string> asked;
  std::ifstream calls(t.path() / "calls");
  for (std::string line; std::getline(calls, line);) asked.push_back(fs::path(line).filename().string());
  // git fails at once in each, so each is asked once; the one asked first
  // had its times put back before the second moved them.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(platform::read_metadata(work / asked[1] / "notes.txt", false)->accessed, found[asked[1]]);
}

}  // namespace
