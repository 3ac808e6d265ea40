// Commits that exist only on this machine are the user's work, wherever a
// rule that cleans would otherwise take them: in Downloads and inside the
// tools' folders (installed packages, Temp, Gradle's caches, Xcode's
// package checkouts), in the scan and in the drill-down. Built with a real
// git in temporary homes, one home for each way the work can be held.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include <sys/stat.h>

#include "platform/json.h"
#include "platform/process.h"
#include "scan_test_support.h"
#include "scanner/drilldown.h"
#include "scanner/location_scan.h"
#include "scanner/locations.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class LocalCommits : public ::testing::Test {
 public:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
  }
  // git as the user would run it, with `home` as HOME and no configuration
  // of this machine's.
  void git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", dir.string(), "-c", "user.email=t@example.org", "-c", "user.name=t"};
    full.insert(full.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", home.string()}};
    o.unset_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_PARAMETERS",
                   "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"};
    auto r = platform::run_program("git", full, o);
    ASSERT_EQ(r.exit_code, 0) << dir << ": git " << args[0] << "\n" << r.out;
  }
  // A committed repository of a little over 2 MiB, most of it ignored.
  void make_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    write_file(dir / "README.md", "hello\n");
    write_file(dir / ".gitignore", "assets/\n");
    git(dir, {"add", "README.md", ".gitignore"});
    git(dir, {"commit", "-q", "-m", "first"});
    make_sparse_file(dir / "assets" / "data.bin", 2 * MiB);
  }
  // An empty bare repository at `at`.
  void make_bare(const fs::path& at) {
    fs::create_directories(at);
    git(at, {"init", "-q", "--bare", "-b", "main"});
  }
  // A bare repository outside the home.
  fs::path outside_remote() {
    const fs::path at = t.path() / "remotes" / (std::to_string(remotes++) + ".git");
    make_bare(at);
    return at;
  }
  // A bare repository inside the home, beside its other folders.
  fs::path remote_in_the_home() {
    const fs::path at = home / "backups" / (std::to_string(remotes++) + ".git");
    make_bare(at);
    return at;
  }
  // A repository with everything pushed to `remote`, then named by `url`.
  void pushed_to(const fs::path& dir, const fs::path& remote, const std::string& url) {
    make_repo(dir);
    git(dir, {"remote", "add", "origin", remote.string()});
    git(dir, {"push", "-q", "-u", "origin", "main"});
    git(dir, {"remote", "set-url", "origin", url});
  }
  // A bare repository outside the home holding main and a tag v1.0 on it,
  // serving partial clones.
  fs::path outside_remote_with_tag() {
    const fs::path remote = outside_remote();
    const fs::path source = t.path() / "sources" / std::to_string(remotes);
    pushed_to(source, remote, remote.string());
    git(source, {"tag", "v1.0"});
    git(source, {"push", "-q", "origin", "v1.0"});
    git(remote, {"config", "uploadpack.allowFilter", "true"});
    return remote;
  }
  // A clone of `url` at `dir`, with git's arguments before the address, and
  // the ignored 2 MiB a repository of the fixture holds.
  void clone_into(const fs::path& dir, std::vector<std::string> args, const std::string& url) {
    args.insert(args.begin(), {"clone", "-q"});
    args.push_back(url);
    args.push_back(dir.string());
    fs::create_directories(dir.parent_path());
    git(t.path(), args);
    make_sparse_file(dir / "assets" / "data.bin", 2 * MiB);
  }
  void commit(const fs::path& dir, const std::string& file) {
    write_file(dir / file, "only here\n");
    git(dir, {"add", file});
    git(dir, {"commit", "-q", "-m", file});
  }
  // Everything in the tree as old as `days`: set once it is all listed,
  // since listing a folder can move its access time.
  static void age(const fs::path& top, double days) {
    if (!fs::exists(top)) return;
    std::vector<fs::path> all{top};
    for (const auto& e : fs::recursive_directory_iterator(top)) all.push_back(e.path());
    for (const fs::path& p : all) set_age_days(p, days, days);
  }

  TempDir t;
  fs::path home;
  int remotes = 0;
};

// How the repository's work is held, and what it must read as.
enum class Reads { OnlyHere, Uncommitted, Backed };

struct Kind {
  const char* name;
  std::function<void(LocalCommits&, const fs::path& repo)> build;
  Reads reads;
};

// Where a repository lies below the home, what the scan lists for it and
// what drill-down shows it.
struct Place {
  const char* repo;
  const char* scanned;  // the item the scan lists, below the home
  std::vector<std::pair<const char*, const char*>> drilled;  // drilled folder, child shown
  int days;
  // Whether the scan's item is checked whole; where the place's rules may
  // judge the folder otherwise, only its level and its evidence about git.
  bool scanned_exact = true;
  // With everything backed up the cleaning rule stays the deciding one.
  bool backed_stays_safe = true;
  // A tool's folder: only the commits in it may be the user's, and the texts
  // never call the whole of it the user's own data.
  bool tool = true;
};

const std::string kArchive = "\U0001F4E6 ARCHIVE \u2014 Move to external drive";
const std::string kDirty = "\U0001F6AB NO \u2014 Has uncommitted code changes";
const std::string kOnlyHere = "\u2717 No remote copy confirmed \u2014 some commits may exist only in this folder";
const std::string kNoUncommitted = "\u2713 No uncommitted changes";

std::string local_only_reason(int days) {
  return "Git project not touched in " + std::to_string(days) +
         " days. All changes are committed, but git does not show every commit on a remote: some may exist only in "
         "this folder. Safe to archive to external storage \u2014 keep the copy, it may be the only one.";
}

std::vector<std::string> only_here_evidence(int days) {
  const std::string d = std::to_string(days);
  return {days >= 181 ? "\u2713 Not accessed in " + d + " days" : "\u2717 Recently accessed (" + d + " days ago)",
          kNoUncommitted, kOnlyHere};
}

// One item as the scan's reply or the drill-down gives it.
struct Seen {
  std::string where;
  std::string safety, verdict, reason;
  std::vector<std::string> evidence;
  std::string description{}, impact{};
};

Seen seen_in(const Json& item, std::string where) {
  return {std::move(where), item["safety"].get<std::string>(), item["verdict"].get<std::string>(),
          item["verdict_reason"].get<std::string>(), item["evidence"].get<std::vector<std::string>>(),
          item["description"].get<std::string>(), item["impact"].get<std::string>()};
}

void expect_reads(const Seen& seen, const Kind& kind, const Place& place, bool exact) {
  SCOPED_TRACE(std::string(kind.name) + ": " + seen.where);
  switch (kind.reads) {
    case Reads::OnlyHere:
      EXPECT_EQ(seen.safety, "Archive");
      if (place.tool) {
        EXPECT_EQ(seen.description.find("your personal files"), std::string::npos) << seen.description;
        EXPECT_EQ(seen.impact.find("THIS IS YOUR DATA"), std::string::npos) << seen.impact;
      }
      if (exact) {
        EXPECT_EQ(seen.verdict, kArchive);
        EXPECT_EQ(seen.reason, local_only_reason(place.days));
        EXPECT_EQ(seen.evidence, only_here_evidence(place.days));
      } else {
        EXPECT_NE(std::find(seen.evidence.begin(), seen.evidence.end(), kOnlyHere), seen.evidence.end());
      }
      break;
    case Reads::Uncommitted:
      EXPECT_EQ(seen.safety, "Review");
      EXPECT_EQ(seen.verdict, kDirty);
      EXPECT_EQ(seen.evidence, (std::vector<std::string>{"\u2717 Has uncommitted changes",
                                                         "\u2717 Cannot be auto-regenerated"}));
      break;
    case Reads::Backed:
      if (place.backed_stays_safe) EXPECT_EQ(seen.safety, "Safe");
      break;
  }
}

// Each way of holding the work, in a home of its own.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = {
      {"no-remote", [](LocalCommits& f, const fs::path& r) { f.make_repo(r); }, Reads::OnlyHere},
      {"unpushed-commit",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         f.commit(r, "fix.txt");
       },
       Reads::OnlyHere},
      {"only-a-stash",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         write_file(r / "README.md", "half done\n");
         f.git(r, {"stash", "-q"});
       },
       Reads::OnlyHere},
      {"commit-only-on-a-tag",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         f.git(r, {"checkout", "-q", "--detach"});
         f.commit(r, "release.txt");
         f.git(r, {"tag", "v1"});
         f.git(r, {"checkout", "-q", "main"});
       },
       Reads::OnlyHere},
      // This machine's home, reached as if it were another machine.
      {"remote-localhost-in-the-home",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.remote_in_the_home();
         f.pushed_to(r, remote, "localhost:" + remote.string());
       },
       Reads::OnlyHere},
      {"remote-ssh-127-in-the-home",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.remote_in_the_home();
         f.pushed_to(r, remote, "ssh://git@127.0.0.1:22" + remote.string());
       },
       Reads::OnlyHere},
      {"uncommitted",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         write_file(r / "README.md", "edited\n");
       },
       Reads::Uncommitted},
      // Everything on a copy outside the home: the cleaning rule decides.
      {"pushed", [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
       },
       Reads::Backed},
      {"remote-ssh-127-outside-the-home",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, "ssh://127.0.0.1" + remote.string());
       },
       Reads::Backed},
      // What git shows on the remote is there, upstream or none: a branch
      // pushed without one, one whose upstream was deleted after its merge,
      // one whose upstream was unset.
      {"pushed-without-upstream",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.make_repo(r);
         f.git(r, {"remote", "add", "origin", remote.string()});
         f.git(r, {"push", "-q", "origin", "main"});
       },
       Reads::Backed},
      {"upstream-gone-after-merge",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         f.git(r, {"checkout", "-q", "-b", "feature"});
         f.commit(r, "feature.txt");
         f.git(r, {"push", "-q", "-u", "origin", "feature"});
         f.git(r, {"checkout", "-q", "main"});
         f.git(r, {"merge", "-q", "--ff-only", "feature"});
         f.git(r, {"push", "-q", "origin", "main"});
         f.git(r, {"push", "-q", "origin", "--delete", "feature"});
       },
       Reads::Backed},
      {"upstream-unset",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         f.git(r, {"branch", "--unset-upstream"});
       },
       Reads::Backed},
      // A tool's clones: a single tag, shallow; one without its blobs; one
      // whose ssh command is its own. No transport is ever started.
      {"shallow-tag-clone",
       [](LocalCommits& f, const fs::path& r) {
         f.clone_into(r, {"--depth", "1", "--branch", "v1.0"}, "file://" + f.outside_remote_with_tag().string());
       },
       Reads::Backed},
      {"blobless-clone",
       [](LocalCommits& f, const fs::path& r) {
         f.clone_into(r, {"--filter=blob:none"}, "file://" + f.outside_remote_with_tag().string());
       },
       Reads::Backed},
      {"own-ssh-command",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote();
         f.pushed_to(r, remote, remote.string());
         f.git(r, {"config", "core.sshCommand", "ssh -i ~/.ssh/deploy_key -o IdentitiesOnly=yes"});
       },
       Reads::Backed},
      // A checkout cloned from a mirror in the home (as SwiftPM and cargo
      // keep them), the mirror of a remote outside.
      {"clone-of-a-mirror-in-the-home",
       [](LocalCommits& f, const fs::path& r) {
         const fs::path remote = f.outside_remote_with_tag();
         const fs::path mirror = f.home / "mirrors" / (std::to_string(f.remotes++) + ".git");
         fs::create_directories(mirror.parent_path());
         f.git(f.t.path(), {"clone", "-q", "--mirror", remote.string(), mirror.string()});
         f.clone_into(r, {}, mirror.string());
         f.git(r, {"checkout", "-q", "--detach", "v1.0"});
       },
       Reads::Backed},
  };
  return table;
}

class CommitsOnlyHere : public LocalCommits, public ::testing::WithParamInterface<size_t> {};

TEST_P(CommitsOnlyHere, AreNeverSafeWhereverACleaningRuleWouldTakeThem) {
  const Place places[] = {
      {"Downloads/thesis", "Downloads/thesis", {}, 100, true, true, false},
      {"Documents/web/node_modules/mylib", nullptr,
       {{"Documents/web", "node_modules"}, {"Documents/web/node_modules", "mylib"}}, 200},
      {"AppData/Local/Temp/node_modules/mylib", "AppData/Local/Temp/node_modules",
       {{"AppData/Local/Temp/node_modules", "mylib"}}, 200},
      {".gradle/caches/vcs-1/mylib", ".gradle/caches", {{".gradle/caches/vcs-1", "mylib"}}, 200},
      // Whether a DerivedData folder in Documents is Xcode's is the place's
      // rules' to say; what it holds is never Safe either way.
      {"Documents/DerivedData/SourcePackages/checkouts/swift-lib", "Documents/DerivedData",
       {{"Documents/DerivedData/SourcePackages/checkouts", "swift-lib"}}, 200, false, false, false},
  };
  const fs::path bin = t.path() / "bin";
  quorvane::testing::FakeTools tools(bin);
  {
    const Kind& kind = kinds()[GetParam()];
    home = t.path() / "home";
    for (const Place& place : places) {
      kind.build(*this, home / place.repo);
      ASSERT_FALSE(HasFatalFailure());
    }
    // The projects that installed the packages.
    write_file(home / "Documents" / "web" / "package.json",
               "{\"name\": \"web\", \"dependencies\": {\"left-pad\": \"^1.3.0\"}}\n");
    write_file(home / "AppData" / "Local" / "Temp" / "package.json",
               "{\"name\": \"unpacked\", \"dependencies\": {\"left-pad\": \"^1.3.0\"}}\n");
    // A bare repository that holds the only copy of its commits, in
    // Downloads and among the clones of Gradle's caches.
    const bool bare = kind.reads == Reads::OnlyHere && std::string_view(kind.name) == "no-remote";
    if (bare) {
      const fs::path source = t.path() / "bare-source";
      make_repo(source);
      std::mt19937 random(42);
      std::string noise(MiB + MiB / 4, '\0');
      for (char& c : noise) c = static_cast<char>(random());
      write_file(source / "scan.raw", noise);
      git(source, {"add", "scan.raw"});
      git(source, {"commit", "-q", "-m", "scan"});
      for (const fs::path& at : {home / "Downloads" / "only-copy.git", home / ".gradle/caches/vcs-1/only-copy.git"}) {
        make_bare(at);
        git(source, {"push", "-q", at.string(), "main"});
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    const auto age_all = [&] {
      age(home / "Downloads", 100);
      for (const char* top : {"Documents", "AppData", ".gradle"}) age(home / top, 200);
    };
    age_all();

    quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                      {"XDG_CONFIG_HOME", (home / ".config").string()},
                                      {"GIT_CONFIG_NOSYSTEM", "1"}},
                                     {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                      "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
    const auto r = quorvane::testing::invoke("scan_storage", "", {});
    const Json reply = Json::parse(r.reply(), nullptr, false);
    ASSERT_TRUE(!reply.is_discarded() && reply["ok"] == true) << r.reply().substr(0, 300);
    const Json& value = reply["value"];
    std::uint64_t safe_bytes = 0;
    std::set<std::string> safe;
    for (const Json& item : value["items"]) {
      if (item["safety"] != "Safe") continue;
      safe.insert(item["path"].get<std::string>());
      safe_bytes += item["size_bytes"].get<std::uint64_t>();
    }
    // The safe figure counts what is Safe, and nothing else.
    EXPECT_EQ(value["safe_recovery_bytes"].get<std::uint64_t>(), safe_bytes);
    std::set<std::string> expected_safe;
    for (const Place& place : places) {
      if (!place.scanned) continue;
      const std::string path = (home / place.scanned).string();
      if (kind.reads == Reads::Backed && !place.backed_stays_safe) {
        safe.erase(path);
      } else if (kind.reads == Reads::Backed) {
        expected_safe.insert(path);
      }
      const Json* item = nullptr;
      for (const Json& i : value["items"])
        if (i["path"] == path) item = &i;
      ASSERT_NE(item, nullptr) << path;
      expect_reads(seen_in(*item, "scan " + std::string(place.scanned)), kind, place, place.scanned_exact);
    }
    EXPECT_EQ(safe, expected_safe);
    if (bare) {
      const Json* item = nullptr;
      for (const Json& i : value["items"])
        if (i["name"] == "only-copy.git") item = &i;
      ASSERT_NE(item, nullptr);
      expect_reads(seen_in(*item, "scan Downloads/only-copy.git"), kind, places[0], true);
      age_all();
      const auto children = get_item_children((home / ".gradle/caches/vcs-1").string());
      ASSERT_TRUE(children) << children.error();
      const ScanItem* bare_child = nullptr;
      for (const ScanItem& i : children.value())
        if (i.name == "only-copy.git") bare_child = &i;
      ASSERT_NE(bare_child, nullptr);
      expect_reads({"drill .gradle/caches/vcs-1 -> only-copy.git", std::string(safety_level_name(bare_child->safety)),
                    bare_child->verdict, bare_child->verdict_reason, bare_child->evidence, bare_child->description,
                    bare_child->impact},
                   kind, places[3], true);
    }

    for (const Place& place : places) {
      for (const auto& [folder, child] : place.drilled) {
        age_all();
        auto children = get_item_children((home / folder).string());
        ASSERT_TRUE(children) << children.error();
        const ScanItem* item = nullptr;
        for (const ScanItem& i : children.value())
          if (i.name == child) item = &i;
        ASSERT_NE(item, nullptr) << folder << "/" << child;
        expect_reads({"drill " + std::string(folder) + " -> " + child, std::string(safety_level_name(item->safety)),
                      item->verdict, item->verdict_reason, item->evidence, item->description, item->impact},
                     kind, place, true);
      }
    }
  }
}

// Version control backs up what lies in a repository: a folder whose other
// files lie beside its pushed repositories has no backup of those, and the
// evidence says none was detected.
TEST_F(LocalCommits, ABackupIsClaimedOnlyWhereEveryFileLiesInAPushedRepository) {
  const fs::path bin = t.path() / "bin";
  quorvane::testing::FakeTools tools(bin);
  home = t.path() / "home";
  const fs::path docs = home / "Documents";
  for (const char* repo : {"work/site", "code/site", "code/api"}) {
    const fs::path remote = outside_remote();
    pushed_to(docs / repo, remote, remote.string());
    ASSERT_FALSE(HasFatalFailure());
  }
  make_sparse_file(docs / "work" / "thesis-final.docx", 2 * MiB);
  make_sparse_file(docs / "work" / "photos" / "beach.jpg", 2 * MiB);
  age(docs, 400);
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"GIT_CONFIG_NOSYSTEM", "1"}},
                                   {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
  const std::map<std::string, std::pair<std::string, int>> want = {
      {"work", {"\u2717 No version control detected", 66}}, {"code", {"\u2713 Has version control backup", 99}}};
  ScanLocation documents;
  for (const ScanLocation& loc : scan_locations(home))
    if (loc.category == "Documents") documents = loc;
  const auto scanned =
      scan_location(documents.path, documents.category, documents.display_name, SystemState{}, documents.pattern_base);
  age(docs, 400);
  const auto drilled = get_item_children(docs.string());
  ASSERT_TRUE(drilled) << drilled.error();
  for (const auto* items : {&scanned, &drilled.value()}) {
    for (const auto& [name, line] : want) {
      SCOPED_TRACE((items == &scanned ? "scan " : "drill ") + name);
      const ScanItem* item = nullptr;
      for (const ScanItem& i : *items)
        if (i.name == name) item = &i;
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->safety, SafetyLevel::Archive);
      ASSERT_EQ(item->evidence.size(), 3u);
      EXPECT_EQ(item->evidence[1], kNoUncommitted);
      EXPECT_EQ(item->evidence[2], line.first);
      EXPECT_EQ(item->confidence, line.second);
    }
  }
}

// Gradle's caches holding many clones of pushed repositories (half of them
// sharing their source's objects): every one is asked, and the caches read
// as they do holding a few; one with a commit of its own among them still
// keeps the folder. With the command's budget for programs spent, how many
// went unchecked is said. Each clone's files keep their access times.
TEST_F(LocalCommits, ManyClonesInGradlesCachesAreEachAsked) {
  const fs::path bin = t.path() / "bin";
  quorvane::testing::FakeTools tools(bin);
  home = t.path() / "home";
  const fs::path remote = outside_remote();
  const fs::path seed = t.path() / "seed";
  pushed_to(seed, remote, remote.string());
  const fs::path caches = home / ".gradle" / "caches";
  const fs::path vcs = caches / "vcs-1";
  int made = 0;
  const auto clone_up_to = [&](int n) {
    for (; made < n; ++made) {
      const fs::path dir = vcs / ("c" + std::to_string(made));
      fs::create_directories(vcs);
      git(t.path(), {"clone", "-q", made % 2 ? "--shared" : "--local", seed.string(), dir.string()});
    }
  };
  clone_up_to(3);
  ASSERT_FALSE(HasFatalFailure());
  make_sparse_file(vcs / "c0" / "assets" / "data.bin", 2 * MiB);
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"GIT_CONFIG_NOSYSTEM", "1"}},
                                   {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
  const auto accessed_days = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return (std::time(nullptr) - st.st_atim.tv_sec) / 86400.0;
  };
  const auto drilled = [&](const fs::path& folder, const std::string& child) -> Seen {
    age(home / ".gradle", 200);
    const auto children = get_item_children(folder.string());
    EXPECT_TRUE(children) << children.error();
    if (children)
      for (const ScanItem& i : children.value())
        if (i.name == child)
          return {"drill " + child, std::string(safety_level_name(i.safety)), i.verdict, i.verdict_reason,
                  i.evidence, i.description, i.impact};
    ADD_FAILURE() << "no " << child << " in " << folder;
    return {};
  };
  const auto look = [&]() -> std::pair<Seen, Seen> {
    age(home / ".gradle", 200);
    const auto r = quorvane::testing::invoke("scan_storage", "", {});
    const Json reply = Json::parse(r.reply(), nullptr, false);
    EXPECT_TRUE(!reply.is_discarded() && reply["ok"] == true) << r.reply().substr(0, 300);
    Seen scanned{"scan .gradle/caches"};
    if (!reply.is_discarded())
      for (const Json& i : reply["value"]["items"])
        if (i["path"] == caches.string()) scanned = seen_in(i, "scan .gradle/caches");
    EXPECT_FALSE(scanned.safety.empty()) << "no item for " << caches;
    // git was asked about each clone, and put back what it read.
    for (int k : {0, made / 2, made - 1})
      EXPECT_GT(accessed_days(vcs / ("c" + std::to_string(k)) / "README.md"), 199) << k;
    Seen child = drilled(caches, "vcs-1");
    for (int k : {0, made / 2, made - 1})
      EXPECT_GT(accessed_days(vcs / ("c" + std::to_string(k)) / "README.md"), 199) << k;
    return {scanned, child};
  };
  const auto same = [](const Seen& got, const Seen& want, const std::string& how) {
    SCOPED_TRACE(how + ": " + got.where);
    EXPECT_EQ(got.safety, want.safety);
    EXPECT_EQ(got.verdict, want.verdict);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.evidence, want.evidence);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.impact, want.impact);
  };
  const auto few = look();
  // Gradle's caches with every clone pushed are Gradle's to judge.
  EXPECT_EQ(few.first.safety, "Safe");
  for (int n : {40, 100}) {
    clone_up_to(n);
    ASSERT_FALSE(HasFatalFailure());
    const auto many = look();
    same(many.first, few.first, std::to_string(n) + " clones");
    same(many.second, few.second, std::to_string(n) + " clones");
  }
  // One clone among them holds a commit of its own.
  commit(vcs / "c57", "only-here.txt");
  ASSERT_FALSE(HasFatalFailure());
  const auto one_unpushed = look();
  for (const Seen* seen : {&one_unpushed.first, &one_unpushed.second}) {
    SCOPED_TRACE(seen->where);
    EXPECT_EQ(seen->safety, "Archive");
    EXPECT_NE(std::find(seen->evidence.begin(), seen->evidence.end(), kOnlyHere), seen->evidence.end());
    EXPECT_EQ(seen->description.find("your personal files"), std::string::npos) << seen->description;
  }
  // No time left for git: none of the 100 is called checked.
  {
    platform::CommandBudget spent(std::chrono::milliseconds(0));
    const Seen child = drilled(caches, "vcs-1");
    EXPECT_EQ(child.safety, "Review");
    EXPECT_EQ(child.verdict, "\U0001F6AB NO \u2014 Uncommitted changes not ruled out");
    EXPECT_EQ(child.reason,
              "Git could not check 100 of the 100 repositories in this folder for uncommitted changes, so they may "
              "hold work that hasn't been pushed. DO NOT delete.");
  }
}

// cargo's own clones: its registry's index (fetched, never checked out, with
// cargo's stamp and cache beside it) and its checkouts of git dependencies
// (cloned from its database in the home, detached, no local branch, its
// ".cargo-ok" beside them). cargo's files are not the user's work; a file of
// anyone else's still is.
TEST_F(LocalCommits, AToolsOwnFilesInItsClonesAreNotTheUsersWork) {
  const fs::path bin = t.path() / "bin";
  quorvane::testing::FakeTools tools(bin);
  home = t.path() / "home";
  const fs::path remote = outside_remote_with_tag();
  const fs::path index = home / ".cargo" / "registry" / "index" / "github.com-1ecc6299db9ec823";
  fs::create_directories(index);
  git(index, {"init", "-q"});
  git(index, {"fetch", "-q", remote.string(), "+HEAD:refs/remotes/origin/HEAD"});
  write_file(index / ".last-updated", "");
  make_sparse_file(index / ".cache" / "se" / "rd" / "serde", 2 * MiB);
  const fs::path db = home / ".cargo" / "git" / "db" / "mylib-5e1b2c";
  make_bare(db);
  git(db, {"fetch", "-q", remote.string(), "+refs/heads/*:refs/remotes/origin/*"});
  const fs::path checkouts = home / ".cargo" / "git" / "checkouts" / "mylib-5e1b2c";
  for (const char* rev : {"1a2b3c4", "9f8e7d6"}) {
    const fs::path at = checkouts / rev;
    fs::create_directories(at);
    git(at, {"init", "-q"});
    git(at, {"remote", "add", "origin", db.string()});
    git(at, {"fetch", "-q", "origin", "+refs/remotes/origin/*:refs/remotes/origin/*"});
    git(at, {"checkout", "-q", "--detach", "origin/main"});
    make_sparse_file(at / "assets" / "data.bin", 2 * MiB);
    write_file(at / ".cargo-ok", "");
  }
  write_file(checkouts / "9f8e7d6" / "my-fix.rs", "fn fixed() {}\n");  // the user's own
  ASSERT_FALSE(HasFatalFailure());
  age(home, 200);
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"GIT_CONFIG_NOSYSTEM", "1"}},
                                   {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
  ScanLocation registry;
  for (const ScanLocation& loc : scan_locations(home))
    if (loc.display_name == "Cargo Registry") registry = loc;
  const auto scanned =
      scan_location(registry.path, registry.category, registry.display_name, SystemState{}, registry.pattern_base);
  const ScanItem* item = nullptr;
  for (const ScanItem& i : scanned)
    if (i.name == "index") item = &i;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->safety, SafetyLevel::Safe) << item->verdict;
  EXPECT_EQ(item->recommendation, "Clean");
  age(home, 200);
  const auto drilled = get_item_children(checkouts.string());
  ASSERT_TRUE(drilled) << drilled.error();
  for (const char* rev : {"1a2b3c4", "9f8e7d6"}) {
    SCOPED_TRACE(rev);
    const bool users = std::string_view(rev) == "9f8e7d6";
    const ScanItem* child = nullptr;
    for (const ScanItem& i : drilled.value())
      if (i.name == rev) child = &i;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->verdict == kDirty, users) << child->verdict;
    EXPECT_EQ(child->verdict_reason.find("hasn't been pushed") != std::string::npos, users) << child->verdict_reason;
  }
}

// SwiftPM keeps, in the same folder, a mirror of each package's remote and
// a checkout cloned from that mirror: Xcode's DerivedData and a package's
// .build. The checkout's commits are on the mirror's remote outside the
// home, so both are the tools' to clean; a commit made in a checkout is not.
TEST_F(LocalCommits, SwiftPMsCheckoutsFromItsMirrorsAreTheToolsOwn) {
  const fs::path bin = t.path() / "bin";
  quorvane::testing::FakeTools tools(bin);
  home = t.path() / "home";
  const fs::path remote = outside_remote_with_tag();
  const fs::path derived = home / "Library" / "Developer" / "Xcode" / "DerivedData";
  const fs::path package = home / "Projects" / "tool";
  const fs::path edited = home / "Projects" / "edited";
  const std::vector<fs::path> packages = {derived / "App-abcdef" / "SourcePackages", package / ".build",
                                          edited / ".build"};
  for (const fs::path& at : packages) {
    const fs::path mirror = at / "repositories" / "swift-lib-4f2a91";
    fs::create_directories(mirror.parent_path());
    git(t.path(), {"clone", "-q", "--mirror", remote.string(), mirror.string()});
    clone_into(at / "checkouts" / "swift-lib", {}, mirror.string());
    git(at / "checkouts" / "swift-lib", {"checkout", "-q", "--detach", "v1.0"});
  }
  write_file(package / "Package.swift", "// swift-tools-version:5.9\n");
  write_file(edited / "Package.swift", "// swift-tools-version:5.9\n");
  commit(edited / ".build" / "checkouts" / "swift-lib", "local-fix.swift");
  ASSERT_FALSE(HasFatalFailure());
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"GIT_CONFIG_NOSYSTEM", "1"}},
                                   {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_INDEX_FILE"}};
  struct Case {
    fs::path folder;
    std::string child;
    bool tools;
  };
  const Case cases[] = {
      {derived, "App-abcdef", true},
      {package / ".build", "checkouts", true},
      {edited / ".build", "checkouts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.folder / c.child).string());
    age(home, 200);
    const auto drilled = get_item_children(c.folder.string());
    ASSERT_TRUE(drilled) << drilled.error();
    const ScanItem* item = nullptr;
    for (const ScanItem& i : drilled.value())
      if (i.name == c.child) item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->safety == SafetyLevel::Safe, c.tools) << item->verdict;
    EXPECT_EQ(item->description.find("your personal files"), std::string::npos) << item->description;
    EXPECT_EQ(item->impact.find("THIS IS YOUR DATA"), std::string::npos) << item->impact;
    if (!c.tools) EXPECT_NE(std::find(item->evidence.begin(), item->evidence.end(), kOnlyHere), item->evidence.end());
  }
}

INSTANTIATE_TEST_SUITE_P(EachWay, CommitsOnlyHere, ::testing::Range<size_t>(0, kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = kinds()[info.param].name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
