// The user's own places (Desktop, Documents, Downloads, Music, Videos) hold
// the user's files: the rules that protect hold there as everywhere, but for
// the others a folder word or a fragment of a name decides nothing, a tool's
// own folder counts only by its whole name (npm's only with its project
// beside it), and drill-down children keep their place, though none is
// graded as what lies directly in Downloads. Paths are judged by the part
// below the home, whatever folders the home lies in. Uncommitted work is
// advised as kept, from the verdict to the confidence.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "classify_cases.h"
#include "scan_test_support.h"
#include "scanner/classify.h"
#include "scanner/drilldown.h"
#include "scanner/location_scan.h"
#include "scanner/locations.h"
#include "scanner/scan.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::scanner {
namespace {

using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using L = SafetyLevel;

constexpr std::uint64_t MiB = 1024 * 1024;
using test::kConfirmation;

// What npm rebuilds a node_modules from: a manifest or lock file that lists
// a package, in each file's own form.
std::string lists_a_package(const std::string& file) {
  if (file == "yarn.lock") return "# yarn lockfile v1\n\nleft-pad@^1.3.0:\n  version \"1.3.0\"\n";
  if (file == "pnpm-lock.yaml") return "lockfileVersion: '6.0'\n\npackages:\n  /left-pad@1.3.0:\n    dev: false\n";
  if (file == "package.json") return R"({"name":"app","dependencies":{"left-pad":"^1.3.0"}})";
  return R"({"name":"app","lockfileVersion":3,"packages":{"":{"name":"app"},"node_modules/left-pad":{"version":"1.3.0"}}})";
}

// Whether any one-click set of the page could take the item: the quick
// clean and the Ask panel's list take "Clean" items, today's opportunities
// also Safe ones with a "Clean Cache" action, the explorer's set Safe
// "Clean" ones.
bool one_click_takes(const ScanItem& item) {
  return item.recommendation == "Clean" || (item.safety == L::Safe && item.action_label == "Clean Cache");
}

// A temporary home with HOME pointing at it, scanned place by place and
// drilled folder by folder as the page asks.
class Home {
 public:
  explicit Home(const fs::path& below_temp = "home") : home(t.path() / below_temp) {}

  // The first location of the category, or the one of that display name.
  const ScanLocation& location(std::string_view name) const {
    for (const auto& loc : locations)
      if (loc.category == name || loc.display_name == name) return loc;
    throw std::runtime_error("no location " + std::string(name));
  }
  fs::path place(std::string_view category) const { return location(category).path; }

  std::vector<ScanItem> scan(std::string_view category) const {
    const ScanLocation& loc = location(category);
    return scan_location(loc.path, loc.category, loc.display_name, SystemState{}, loc.pattern_base);
  }
  std::vector<ScanItem> drill(const fs::path& folder) const {
    auto children = get_item_children(folder.string());
    EXPECT_TRUE(children.ok()) << folder;
    return children.ok() ? children.value() : std::vector<ScanItem>{};
  }
  static const ScanItem* named(const std::vector<ScanItem>& items, const std::string& name) {
    for (const auto& i : items)
      if (i.name == name) return &i;
    return nullptr;
  }

  // A folder holding one 2 MiB file, or a 2 MiB file; everything in it and
  // the path to it last used `days` ago.
  void make(const fs::path& p, bool folder, double days) const {
    make_sparse_file(folder ? p / "content.bin" : p, 2 * MiB);
    if (folder) set_age_days(p / "content.bin", days, days);
    for (fs::path at = p; at != home && at.has_relative_path(); at = at.parent_path()) set_age_days(at, days, days);
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home;
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()}}};
  std::vector<ScanLocation> locations = scan_locations(home);
};

// What the rules of each place call the item they judge; a drilled child
// of Downloads is not a download of its own.
std::string place_description(std::string_view category, const std::string& name, bool drilled) {
  static const std::map<std::string_view, std::string> forms = {
      {"Documents", " — your personal files"}, {"Desktop", " — your personal files"},
      {"Downloads", " — downloaded file"},     {"Music", " — Music library content"},
      {"Videos", " — review contents before removing"}};
  if (drilled && category == "Downloads") return name + forms.at("Videos");
  return name + forms.at(category);
}

// An entry of a place: scanned when `path` is one name, drilled from its
// folder otherwise.
struct Placed {
  std::string_view category;
  std::string path;
  bool folder;
};

TEST(OwnPlaces, FolderWordsAndNameFragmentsDecideNothing) {
  Home h;
  const Placed cases[] = {
      {"Documents", "CocoaPods Meetup Talk", true},
      {"Documents", "Xcode Archives", true},
      {"Documents", "docker", true},
      {"Documents", "docker/data/dump.sql", false},
      {"Documents", "PhD/Logs/interviews.docx", false},
      {"Documents", "Passwords/logs/vault.kdbx", false},
      {"Documents", "Geocaching/Caches/gc-finds.gpx", false},
      {"Documents", "Clients/Target/Release Notes Q3", true},
      {"Documents", "Taxes/.Trash receipts", true},
      {"Desktop", "logs", true},
      {"Desktop", "Saved Application State", true},
      {"Desktop", "rustgame/target/release", true},
      {"Desktop", "ios-course/Xcode/Archives", true},
      {"Downloads", "xcode-archives-from-bob", true},
      {"Downloads", "photos.Trash-export", true},
      {"Downloads", "cocoapods-1.12.gem", false},
      {"Downloads", "old-mac/Caches/backup.zip", false},
      {"Music", "Caches", true},
      {"Music", "Caches/loops.aif", false},
      {"Music", "Sessions/logs/take1.wav", false},
      {"Videos", "CocoaPods Meetup Talk.mp4", false},
      {"Videos", "docker-talk.mkv", false},
      {"Videos", "Renders/Caches/final.mov", false},
      {"Videos", "Renders/Application Support/intro.mov", false},
  };
  // Where a rule's verdict is cautious (recent archives, an application's
  // data, Docker's data while it does not answer), the rule's plain test
  // holds in the own places too: it decides nothing Safe, but says so.
  const std::map<std::string, std::string> cautious_rule = {
      {"Documents/docker/data/dump.sql", "Docker container images, layers, and build cache"},
      {"Desktop/ios-course/Xcode/Archives", "Xcode Archives — compiled app bundles for App Store submission"},
      {"Videos/Renders/Application Support/intro.mov", "intro.mov — stores login sessions, preferences, and local data"},
  };
  for (const Placed& c : cases) h.make(h.place(c.category) / c.path, c.folder, c.category == "Downloads" ? 100 : 400);
  std::map<std::string_view, std::vector<ScanItem>> scanned;
  for (const Placed& c : cases) {
    SCOPED_TRACE(std::string(c.category) + "/" + c.path);
    const fs::path p = h.place(c.category) / c.path;
    const std::string name = p.filename().string();
    const bool direct = c.path.find('/') == std::string::npos;
    if (direct && !scanned.count(c.category)) scanned[c.category] = h.scan(c.category);
    const std::vector<ScanItem> drilled = direct ? std::vector<ScanItem>{} : h.drill(p.parent_path());
    const ScanItem* item = h.named(direct ? scanned[c.category] : drilled, name);
    ASSERT_NE(item, nullptr);
    const auto cautious = cautious_rule.find(std::string(c.category) + "/" + c.path);
    EXPECT_EQ(item->description,
              cautious != cautious_rule.end() ? cautious->second : place_description(c.category, name, !direct));
    EXPECT_NE(item->safety, L::Protected);
    EXPECT_NE(item->recommendation, "Clean");
    EXPECT_FALSE(one_click_takes(*item));
    EXPECT_EQ(item->what_if_wrong, kConfirmation);
    EXPECT_EQ(item->verdict.rfind("✅ YES — Clean", 0), std::string::npos) << item->verdict;
    for (const auto& line : item->evidence) EXPECT_EQ(line.find("No personal"), std::string::npos) << line;
    EXPECT_EQ(item->verdict_reason.find("Nothing personal"), std::string::npos) << item->verdict_reason;
  }
}

TEST(OwnPlaces, AToolsOwnFolderCountsByItsWholeName) {
  Home h;
  struct Case {
    Placed placed;
    bool clean;  // judged as the tool's regenerating folder
  };
  const Case cases[] = {
      {{"Documents", "webapp/node_modules", true}, true},
      {{"Documents", "webapp/node_modules-old", true}, false},
      {{"Documents", "pytool/__pycache__", true}, true},
      {{"Documents", "pytool/__pycache__ notes", true}, false},
      {{"Desktop", "ios/DerivedData", true}, true},
      {{"Desktop", "ios/DerivedData from Ann", true}, false},
      {{"Downloads", "android/.gradle/caches", true}, true},
      {{"Downloads", "android/gradle", true}, false},
      {{"Music", "rustsynth/.cargo/registry", true}, true},
      {{"Videos", "editor/.build/debug", true}, true},
      {{"Videos", "editor/build", true}, false},
      // A pattern that ends in a separator names what lies below the folder,
      // not the folder itself.
      {{"Downloads", "android/.gradle", true}, false},
      {{"Videos", "editor/.build", true}, false},
      {{"Documents", "proj/.build", true}, false},
      {{"Desktop", "web/.npm", true}, false},
      {{"Desktop", "web/.npm/_prebuilds", true}, true},
  };
  for (const Case& c : cases) h.make(h.place(c.placed.category) / c.placed.path, true, 100);
  quorvane::testing::write_file(h.place("Documents") / "webapp" / "package.json", lists_a_package("package.json"));
  // Xcode's own layout: its module cache, with what Xcode compiles there.
  quorvane::testing::write_file(h.place("Desktop") / "ios" / "DerivedData" / "ModuleCache.noindex" / "2Q1Z3" /
                                    "Foundation-3D0B.pcm",
                                "CPCH");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.placed.category) + "/" + c.placed.path);
    const fs::path p = h.place(c.placed.category) / c.placed.path;
    const bool direct = c.placed.path.find('/') == std::string::npos;
    const std::vector<ScanItem> items = direct ? h.scan(c.placed.category) : h.drill(p.parent_path());
    const ScanItem* item = h.named(items, p.filename().string());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->safety == L::Safe && item->recommendation == "Clean", c.clean) << item->verdict;
    if (!c.clean) {
      EXPECT_EQ(item->description, place_description(c.placed.category, p.filename().string(), !direct));
      EXPECT_FALSE(one_click_takes(*item));
    }
  }
}

// npm's folder in an own place is one a project beside it rebuilds: a
// package.json or a lock file next to the outermost node_modules.
TEST(OwnPlaces, NpmsFolderHasItsProjectBesideIt) {
  Home h;
  struct Case {
    std::string path;    // below Documents
    std::string beside;  // written beside the project's node_modules; "" for none
    bool clean;
  };
  const Case cases[] = {
      {"webapp/node_modules", "package.json", true},
      {"locked/node_modules", "package-lock.json", true},
      {"shrunk/node_modules", "npm-shrinkwrap.json", true},
      {"yarned/node_modules", "yarn.lock", true},
      {"pnpmed/node_modules", "pnpm-lock.yaml", true},
      {"webapp/node_modules/left-pad", "", true},
      {"old-site/node_modules", "", false},
      {"old-site/node_modules/left-pad", "", false},
      {"backup/node_modules", "package.json.bak", false},
      {"node_modules", "", false},
  };
  for (const Case& c : cases) {
    const fs::path p = h.place("Documents") / c.path;
    h.make(p, true, 100);
    if (!c.beside.empty()) quorvane::testing::write_file(p.parent_path() / c.beside, lists_a_package(c.beside));
  }
  // A project file inside the folder itself is one of its packages', not the project's.
  quorvane::testing::write_file(h.place("Documents") / "old-site" / "node_modules" / "package.json", "{}");
  const std::vector<ScanItem> scanned = h.scan("Documents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path p = h.place("Documents") / c.path;
    const bool direct = c.path.find('/') == std::string::npos;
    std::vector<std::vector<ScanItem>> seen{h.drill(p.parent_path())};
    if (direct) seen.push_back(scanned);
    for (const auto& items : seen) {
      const ScanItem* item = Home::named(items, p.filename().string());
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->safety == L::Safe && item->recommendation == "Clean", c.clean) << item->verdict;
      EXPECT_EQ(one_click_takes(*item), c.clean);
      if (!c.clean) {
        EXPECT_EQ(item->description, place_description("Documents", p.filename().string(), !direct));
        for (const auto& line : item->evidence) EXPECT_EQ(line.find("npm install"), std::string::npos) << line;
      }
    }
  }
}

// The rules that protect test the path in the own places as they do
// everywhere, on a scanned entry and on a drilled one alike.
TEST(OwnPlaces, ProtectiveRulesHoldThereAsEverywhere) {
  Home h;
  struct Case {
    Placed placed;
    int score;
  };
  const Case cases[] = {
      {{"Downloads", "Keychain Backup/login.keychain-db", false}, 1},
      {{"Documents", "old.ssh-backup", true}, 1},
      {{"Downloads", "MacBackup/Library/Keychains", true}, 1},
      {{"Downloads", "MacBackup/Library/Preferences/com.apple.dock.plist", false}, 2},
      {{"Downloads", "MacBackup/Library/Application Support/com.apple.TCC", true}, 2},
      {{"Downloads", "MacBackup/usr/local/bin", true}, 1},
      {{"Music", "Keychain Access Backup", true}, 1},
      {{"Videos", "old.ssh", true}, 1},
      {{"Documents", "keychain-photos", true}, 1},
      {{"Documents", "scripts/bin/backup.sh", false}, 1},
      {{"Desktop", "laptop/.gnupg", true}, 1},
      {{"Desktop", "gpg.gnupg-export", false}, 1},
  };
  for (const Case& c : cases) h.make(h.place(c.placed.category) / c.placed.path, c.placed.folder, 400);
  std::map<std::string_view, std::vector<ScanItem>> scanned;
  for (const Case& c : cases)
    if (!scanned.count(c.placed.category)) scanned[c.placed.category] = h.scan(c.placed.category);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.placed.category) + "/" + c.placed.path);
    const fs::path p = h.place(c.placed.category) / c.placed.path;
    const std::string name = p.filename().string();
    std::vector<const ScanItem*> items;
    if (c.placed.path.find('/') == std::string::npos) items.push_back(Home::named(scanned[c.placed.category], name));
    const std::vector<ScanItem> drilled = h.drill(p.parent_path());
    items.push_back(Home::named(drilled, name));
    for (const ScanItem* item : items) {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->safety, L::Protected);
      EXPECT_EQ(item->safety_score, c.score);
      EXPECT_EQ(item->verdict, "🚫 DO NOT DELETE");
      EXPECT_EQ(item->recommendation, "Do Not Touch");
      EXPECT_EQ(item->action_label, "");
      EXPECT_FALSE(one_click_takes(*item));
    }
  }
}

// Only what lies directly in Downloads is graded by how long ago it was
// opened; a drilled child of it is of undetermined purpose, whatever its age.
TEST(OwnPlaces, DrilledChildrenOfDownloadsAreNotGradedByAge) {
  Home h;
  const fs::path backup = h.place("Downloads") / "MacBackup";
  for (const char* below : {"Library/Preferences", "Library/Caches", "usr/share", "old.iso"})
    h.make(backup / below, std::string_view(below) != "old.iso", 400);
  h.make(h.place("Downloads") / "setup.iso", false, 400);
  // Scanned first: listing a folder moves its access time.
  const std::vector<ScanItem> scanned = h.scan("Downloads");
  for (const char* name : {"MacBackup", "setup.iso"}) {
    const ScanItem* item = Home::named(scanned, name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->verdict, "✅ YES — Not opened in 3+ months") << name;
    EXPECT_EQ(item->safety_score, 9) << name;
  }
  std::vector<ScanItem> drilled = h.drill(backup / "Library");
  for (const ScanItem& item : h.drill(backup)) drilled.push_back(item);
  for (const ScanItem& item : h.drill(h.place("Downloads"))) drilled.push_back(item);
  std::set<std::string> names;
  for (const ScanItem& item : drilled) {
    SCOPED_TRACE(item.path);
    names.insert(item.name);
    EXPECT_EQ(item.safety, L::Review);
    EXPECT_EQ(item.safety_score, 5);
    EXPECT_EQ(item.verdict, "⚠️ REVIEW — Unknown purpose");
    EXPECT_EQ(item.description, item.name + " — review contents before removing");
    EXPECT_EQ(item.recommendation, "Review First");
    EXPECT_EQ(item.why_here, item.name + " may contain important data. Review before deciding.");
    EXPECT_FALSE(one_click_takes(item));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Preferences", "Caches", "usr", "old.iso", "Library", "MacBackup",
                                          "setup.iso"}));
}

// Homes inside folders whose names the rules know: the folders above the
// home never decide what an entry is; the part below it still does.
TEST(PatternsBelowTheHome, TheFoldersAboveTheHomeDecideNothing) {
  for (const std::string above : {"data", "bin", "logs", "Caches", "System", ".Trash", "target/release"}) {
    SCOPED_TRACE(above);
    Home h(fs::path("srv") / above / "home" / "ann");
    const fs::path docker = h.place("Docker") / "wsl";
    h.make(docker, true, 400);
    h.make(h.place("Documents") / "docker", true, 400);
    h.make(h.place("Documents") / "report" / "q3.xlsx", false, 400);
    h.make(h.place("Videos") / "holiday.mkv", false, 400);
    h.make(h.home / ".gradle" / "caches", true, 400);

    const auto engine = h.scan("Docker");
    ASSERT_EQ(engine.size(), 1u);
    EXPECT_EQ(engine[0].verdict, "⚠️ PROBABLY SAFE — Inactive for 6+ months");
    EXPECT_FALSE(one_click_takes(engine[0]));
    for (const auto& item : h.scan("Documents")) {
      EXPECT_EQ(item.description, item.name + " — your personal files");
      EXPECT_FALSE(one_click_takes(item)) << item.name;
    }
    const auto videos = h.scan("Videos");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].description, "holiday.mkv — review contents before removing");
    const auto report = h.drill(h.place("Documents") / "report");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].description, "q3.xlsx — your personal files");
    // Below the home the tools' folders are what they were.
    const auto gradle = h.scan("Gradle Cache");
    const ScanItem* caches = Home::named(gradle, "caches");
    ASSERT_NE(caches, nullptr);
    EXPECT_EQ(caches->owner, "Gradle / Android Studio");
    EXPECT_EQ(caches->recommendation, "Clean");
  }
}

TEST(PatternsBelowTheHome, TextBelowABase) {
  struct Case {
    std::string path, base;
    std::optional<std::string> below;
  };
  const Case cases[] = {
      {"/srv/data/home/ann/Documents/x", "/srv/data/home/ann", "/Documents/x"},
      {"/srv/data/home/ann/Documents/x", "/srv/data/home/ann/", "/Documents/x"},
      {"/srv/data/home/anna/x", "/srv/data/home/ann", std::nullopt},
      {"/srv/data/home/ann", "/srv/data/home/ann", std::nullopt},
      {"/Windows/Temp/logs", "/Windows/Temp", "/logs"},
      {"/usr/x", "/", "/usr/x"},
      {"/usr/x", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text_below(c.path, c.base), c.below) << c.path << " below " << c.base;
  // An entry's patterns see only the part below its base.
  EntryInfo e{"/srv/data/home/ann/AppData/Local/Docker/wsl", "wsl", 400};
  e.below = text_below(e.path, "/srv/data/home/ann");
  EXPECT_EQ(safety_rule_id(e, "Docker", SystemState{}, nullptr), "R28");
  e.below.reset();
  EXPECT_EQ(safety_rule_id(e, "Docker", SystemState{}, nullptr), "R8");
}

// A folder of a tool's rule that holds uncommitted work gets the advice of
// kept work, whatever rule made it Safe, and the personal folders' kept work
// reads the same.
TEST(KeptWork, IsAdvisedAsKeptFromVerdictToConfidence) {
  struct Case {
    std::string path;
    std::string category;
  };
  const Case cases[] = {
      {"/home/demo/.cargo/registry/src/index-x", "Developer"},
      {"/home/demo/proj/node_modules", "Developer"},
      {"/home/demo/Library/Caches/com.example.tool", "System Data"},
      {"/home/demo/AppData/Local/Docker/data/x", "Docker"},
      {"/home/demo/Library/Developer/Xcode/DerivedData/App-x", "Developer"},
      {"/home/demo/Documents/webapp/node_modules", "Documents"},
      {"/home/demo/Documents/thesis", "Documents"},
      {"/home/demo/Downloads/webapp", "Downloads"},
  };
  for (const Case& c : cases) {
    for (bool unanswered : {false, true}) {
      SCOPED_TRACE(c.path + (unanswered ? " (no answer)" : " (changes)"));
      const test::Facts f{.folder = true, .days = 400, .has_git = true, .dirty = true, .age = 400, .git_dir = true,
                          .unanswered = unanswered, .npm_project = true};
      const EntryInfo entry = test::entry_of(c.path, f);
      const auto dir = test::dir_of(f);
      // An engine that answered and runs nothing.
      SystemState idle;
      idle.docker_running = true;
      const SafetyExplanation first = classify_safety(entry, c.category, idle, &*dir);
      EXPECT_EQ(first.safety, L::Review);
      EXPECT_EQ(first.safety_score, 2);
      EXPECT_EQ(first.verdict, unanswered ? "🚫 NO — Uncommitted changes not ruled out"
                                          : "🚫 NO — Has uncommitted code changes");
      EXPECT_EQ(first.verdict_reason,
                unanswered ? "Git could not check this project for uncommitted changes, so it may hold work that "
                             "hasn't been pushed. DO NOT delete."
                           : "This project has uncommitted Git changes. You have work that hasn't been pushed. DO NOT "
                             "delete.");
      EXPECT_EQ(first.impact.rfind("None", 0), std::string::npos) << first.impact;
      EXPECT_EQ(verdict_rule_id(first, entry, c.category), "V0");
      const SafetyExplanation r = build_verdict(first, entry, c.category, idle, &*dir);
      EXPECT_EQ(r.recommendation, "Review First");
      EXPECT_EQ(r.risk_level, "High");
      EXPECT_EQ(r.evidence, (std::vector<std::string>{unanswered ? "✗ Could not check for uncommitted changes"
                                                                 : "✗ Has uncommitted changes",
                                                      "✗ Cannot be auto-regenerated"}));
      EXPECT_EQ(r.reasoning.front(), unanswered ? "Uncommitted changes not ruled out" : "Has uncommitted code changes");
      EXPECT_EQ(r.confidence, 0);
      EXPECT_EQ(r.what_if_wrong, kConfirmation);
      test::expect_invariants(c.path, r, {}, true);
    }
  }
}

// Gradle's home also keeps the user's own files: only its cache folders are
// the tool's to clean, in the scan and in drill-down; a project's own
// ".gradle" folder is Gradle's cache whole.
TEST(ToolHomes, OnlyGradlesCacheFoldersAreClean) {
  Home h;
  const fs::path gradle = h.place("Gradle Cache");
  const std::vector<std::pair<std::string, bool>> children = {
      {"caches", true},       {"wrapper", true},       {"daemon", true},          {"native", true},
      {"jdks", true},         {"keys", false},         {"init.d", false},         {"plugins", false},
      {"local-repo", false},  {"Caches", false},       {"gradle.properties", false}};
  for (const auto& [name, cache] : children) h.make(gradle / name, name != "gradle.properties", 400);
  h.make(gradle / "keys" / "release.jks", false, 400);
  h.make(gradle / "caches" / "modules-2", true, 400);
  h.make(h.place("Documents") / "android" / ".gradle" / "8.5", true, 400);
  quorvane::testing::write_file(h.place("Documents") / "android" / "build.gradle", "plugins {}\n");
  const auto scanned = h.scan("Gradle Cache");
  for (const auto& [name, cache] : children) {
    SCOPED_TRACE(name);
    const ScanItem* item = Home::named(scanned, name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->safety == L::Safe && item->recommendation == "Clean", cache) << item->verdict;
    EXPECT_EQ(one_click_takes(*item), cache);
    if (!cache) {
      EXPECT_EQ(item->safety, L::Review);
      EXPECT_EQ(item->verdict, "⚠️ REVIEW — Not one of Gradle's caches");
      EXPECT_EQ(item->owner, "You");
      EXPECT_EQ(item->verdict_reason.find("source code is separate"), std::string::npos);
      for (const auto& line : item->evidence) EXPECT_EQ(line.find("No personal"), std::string::npos) << line;
    }
  }
  const auto keys = h.drill(gradle / "keys");
  const ScanItem* jks = Home::named(keys, "release.jks");
  ASSERT_NE(jks, nullptr);
  EXPECT_EQ(jks->safety, L::Review);
  EXPECT_FALSE(one_click_takes(*jks));
  const auto caches = h.drill(gradle / "caches");
  const ScanItem* modules = Home::named(caches, "modules-2");
  ASSERT_NE(modules, nullptr);
  EXPECT_TRUE(one_click_takes(*modules));
  const auto project = h.drill(h.place("Documents") / "android" / ".gradle");
  const ScanItem* version = Home::named(project, "8.5");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->owner, "Gradle / Android Studio");
  EXPECT_TRUE(one_click_takes(*version));
}

// A copy of a Gradle home, wherever it lies, keeps the user's keys and
// settings beside its caches: only those caches are Gradle's to clean. A
// project's ".gradle" folder (its build files beside it) is its cache whole.
TEST(ToolHomes, AGradleHomeAnywhereKeepsItsOwnFiles) {
  Home h;
  const std::vector<fs::path> homes = {h.place("Documents") / "laptop-backup-2024" / ".gradle",
                                       h.place("Downloads") / "home-backup" / ".gradle"};
  const std::vector<std::pair<std::string, bool>> children = {
      {"keys", false}, {"play-service-account.json", false}, {"init.d", false}, {"gradle.properties", false},
      {"caches", true}};
  for (const fs::path& gradle : homes) {
    h.make(gradle / "keys" / "release.jks", false, 400);
    h.make(gradle / "play-service-account.json", false, 400);
    h.make(gradle / "init.d" / "repos.gradle", false, 400);
    h.make(gradle / "gradle.properties", false, 400);
    h.make(gradle / "caches" / "modules-2", true, 400);
  }
  for (const fs::path& gradle : homes) {
    SCOPED_TRACE(gradle);
    const auto drilled = h.drill(gradle);
    for (const auto& [name, cache] : children) {
      SCOPED_TRACE(name);
      const ScanItem* item = Home::named(drilled, name);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(one_click_takes(*item), cache) << item->verdict;
      if (!cache) {
        EXPECT_EQ(item->safety, L::Review);
        EXPECT_EQ(item->verdict, "⚠️ REVIEW — Not one of Gradle's caches");
        EXPECT_NE(item->recommendation, "Clean");
      }
    }
    const auto keys = h.drill(gradle / "keys");
    const ScanItem* jks = Home::named(keys, "release.jks");
    ASSERT_NE(jks, nullptr);
    EXPECT_NE(jks->safety, L::Safe);
    EXPECT_FALSE(one_click_takes(*jks));
  }
  for (const char* build_file : {"settings.gradle.kts", "build.gradle"}) {
    SCOPED_TRACE(build_file);
    const fs::path project = h.place("Documents") / (std::string("app-") + build_file);
    h.make(project / ".gradle" / "8.5", true, 400);
    quorvane::testing::write_file(project / build_file, "\n");
    const ScanItem* version = nullptr;
    const auto drilled = h.drill(project / ".gradle");
    version = Home::named(drilled, "8.5");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->owner, "Gradle / Android Studio");
    EXPECT_TRUE(one_click_takes(*version));
  }
}

// Xcode's build folder is Xcode's where Xcode keeps it or where it has
// Xcode's own layout; a study's derived data sets in a folder of that name
// are the user's, judged as their place judges the user's files.
TEST(ToolHomes, DerivedDataIsXcodesOnlyWhereXcodeKeepsItOrWithItsLayout) {
  Home h;
  const auto study = [&](const fs::path& folder) {
    h.make(folder / "cohort-2024.csv", false, 400);
    h.make(folder / "sub-01_T1w.nii.gz", false, 400);
  };
  for (const char* place : {"Documents", "Desktop", "Downloads"}) study(h.place(place) / "DerivedData");
  study(h.place("Documents") / "fmri-study" / "DerivedData");
  study(h.place("Local Cache") / "DerivedData");
  // An info.plist that names no workspace is no mark.
  const fs::path fake = h.place("Documents") / "fake-study" / "DerivedData" / "run-1";
  study(fake);
  fs::create_directories(fake / "Build");
  quorvane::testing::write_file(fake / "info.plist", "<plist><dict><key>Subject</key></dict></plist>\n");
  // Xcode's own layout, wherever the folder was moved.
  const fs::path project = h.place("Documents") / "ios-app" / "DerivedData" / "MyApp-abcdef";
  h.make(project / "Build" / "Products", true, 400);
  fs::create_directories(project / "Index.noindex");
  quorvane::testing::write_file(project / "info.plist",
                                "<plist><dict><key>WorkspacePath</key><string>/Users/ann/MyApp.xcodeproj</string>"
                                "</dict></plist>\n");
  h.make(h.place("Desktop") / "old-mac" / "DerivedData" / "ModuleCache.noindex" / "ABC", true, 400);
  h.make(h.place("Desktop") / "old-mac" / "DerivedData" / "ModuleCache.noindex" / "ABC" / "Darwin-2B7Q.pcm", false, 400);
  // Where Xcode keeps it.
  h.make(h.home / "Library" / "Developer" / "Xcode" / "DerivedData" / "MyApp-abcdef" / "data.csv", false, 400);

  struct Case {
    std::string place;   // a location scanned, or "" for a drill-down of `folder`
    fs::path folder;     // the folder the item lies in
    std::string name;
    bool xcodes;
  };
  const Case cases[] = {
      {"Documents", h.place("Documents"), "DerivedData", false},
      {"Desktop", h.place("Desktop"), "DerivedData", false},
      {"Downloads", h.place("Downloads"), "DerivedData", false},
      {"Local Cache", h.place("Local Cache"), "DerivedData", false},
      {"", h.place("Documents") / "fmri-study", "DerivedData", false},
      {"", h.place("Documents") / "fmri-study" / "DerivedData", "cohort-2024.csv", false},
      {"", h.place("Downloads") / "DerivedData", "sub-01_T1w.nii.gz", false},
      {"", h.place("Documents") / "fake-study", "DerivedData", false},
      {"", h.place("Documents") / "ios-app", "DerivedData", true},
      {"", h.place("Documents") / "ios-app" / "DerivedData", "MyApp-abcdef", true},
      {"", h.place("Desktop") / "old-mac", "DerivedData", true},
      {"", h.home / "Library" / "Developer" / "Xcode" / "DerivedData", "MyApp-abcdef", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.folder / c.name).string());
    const auto items = c.place.empty() ? h.drill(c.folder) : h.scan(c.place);
    const ScanItem* item = Home::named(items, c.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(one_click_takes(*item), c.xcodes) << item->verdict;
    EXPECT_EQ(item->owner == "Xcode", c.xcodes) << item->owner;
    if (!c.xcodes) {
      EXPECT_EQ(item->verdict_reason.find("build cache"), std::string::npos) << item->verdict_reason;
      for (const auto& line : item->evidence) EXPECT_EQ(line.find("No personal"), std::string::npos) << line;
    }
  }
}

// An installed application's own node_modules is what the application runs
// on, and a node_modules without its project beside it may be all there is:
// npm rebuilds neither, in any place.
TEST(ToolHomes, NpmsFolderHasItsProjectBesideItEverywhere) {
  Home h;
  const fs::path teams =
      h.home / "AppData" / "Local" / "Microsoft" / "Teams" / "current" / "resources" / "app.asar.unpacked";
  const fs::path code = h.home / "AppData" / "Local" / "Programs" / "Microsoft VS Code" / "resources" / "app";
  const fs::path loose = h.home / "Projects" / "vendored";
  const fs::path web = h.home / "Projects" / "web";
  for (const fs::path& at : {teams, code, loose, web}) h.make(at / "node_modules" / "left-pad", true, 400);
  for (const fs::path& at : {teams, code, web})
    quorvane::testing::write_file(at / "package.json", lists_a_package("package.json"));
  // A user's project named like an application is no installed one: those
  // lie where applications are installed, not at a name inside the home.
  const fs::path photos_app = h.place("Documents") / "sites" / "photos.app";
  const fs::path resources_app = h.place("Documents") / "site" / "resources" / "app";
  for (const fs::path& at : {photos_app, resources_app}) {
    h.make(at / "node_modules" / "left-pad", true, 400);
    quorvane::testing::write_file(at / "package.json", lists_a_package("package.json"));
  }
  const std::pair<fs::path, bool> cases[] = {{teams, false},     {code, false},         {loose, false},
                                             {web, true},        {photos_app, true},    {resources_app, true}};
  for (const auto& [at, npms] : cases) {
    SCOPED_TRACE(at);
    for (const fs::path& folder : {at, at / "node_modules"}) {
      const auto items = h.drill(folder);
      const ScanItem* item = Home::named(items, folder == at ? "node_modules" : "left-pad");
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(one_click_takes(*item), npms) << item->verdict;
      EXPECT_EQ(item->owner == "npm / Node.js", npms) << item->owner;
    }
  }
}

// A tool's mark is its own content, never a folder's name: Xcode's module
// cache with what Xcode compiles there, a manifest that lists packages, npm's
// own names in its cache folder, only what Gradle makes in a project's
// Gradle folder. And a credential file is never in a Safe item, whatever
// rule found a cache.
TEST(ToolHomes, MarksAreTheToolsOwnContent) {
  Home h;
  using quorvane::testing::write_file;
  const fs::path docs = h.place("Documents");
  const auto study = [&](const fs::path& folder) {
    h.make(folder / "cohort-2024.csv", false, 400);
    h.make(folder / "sub-01_T1w.nii.gz", false, 400);
  };
  // Xcode's module cache, empty and with compiled modules.
  study(docs / "DerivedData");
  fs::create_directories(docs / "DerivedData" / "ModuleCache.noindex");
  h.make(docs / "ios" / "DerivedData" / "ModuleCache.noindex" / "2Q1Z3" / "Foundation-3D0B.pcm", false, 400);
  // A project's Gradle folder with the user's keys and settings in it.
  const fs::path gradle = docs / "android-app" / ".gradle";
  write_file(docs / "android-app" / "build.gradle", "plugins { id 'com.android.application' }\n");
  h.make(gradle / "8.5" / "fileHashes", true, 400);
  h.make(gradle / "keys" / "release.jks", false, 400);
  write_file(gradle / "gradle.properties",
             "# signing\nRELEASE_STORE_PASSWORD=hunter2\n# " + std::string(2 * MiB, 'x') + "\n");
  // Manifests that list nothing, and one that lists a package.
  const std::string listed = R"({"name":"site","dependencies":{"left-pad":"^1.3.0"}})";
  for (const auto& [project, manifest] : std::vector<std::pair<std::string, std::string>>{
           {"empty-manifest", ""}, {"bare-manifest", "{}"}, {"listed", listed}, {"listed-with-token", listed}}) {
    write_file(docs / project / "package.json", manifest);
    h.make(docs / project / "node_modules" / "my-notes", true, 400);
  }
  write_file(docs / "listed-with-token" / "node_modules" / ".npmrc",
             "//registry.npmjs.org/:_authToken=npm_a1b2c3d4e5f6\n");
  // A copied npm folder: npm's own cache, and an etc/npmrc with a token.
  const fs::path npm = docs / "old-laptop" / ".npm";
  h.make(npm / "_cacache" / "content-v2", true, 400);
  write_file(npm / "etc" / "npmrc", "//registry.npmjs.org/:_authToken=npm_a1b2c3d4e5f6\n");
  h.make(npm / "etc" / "old-global.tgz", false, 400);
  // A key store (by its format) among Gradle's caches.
  h.make(h.home / ".gradle" / "caches" / "modules-2" / "lib.jar", false, 400);
  write_file(h.home / ".gradle" / "caches" / "signing" / "upload.jks", std::string("\xFE\xED\xFE\xED", 4) + "key");
  h.make(h.home / ".gradle" / "wrapper" / "dists", true, 400);

  struct Case {
    std::string place;  // a location scanned, or "" for a drill-down of `folder`
    fs::path folder;
    std::string name;
    bool clean;
  };
  const Case cases[] = {
      {"Documents", docs, "DerivedData", false},
      {"", docs / "ios", "DerivedData", true},
      {"", gradle, "8.5", true},
      {"", gradle, "keys", false},
      {"", gradle, "gradle.properties", false},
      {"", docs / "empty-manifest", "node_modules", false},
      {"", docs / "bare-manifest", "node_modules", false},
      {"", docs / "listed", "node_modules", true},
      {"", docs / "listed-with-token", "node_modules", false},
      {"", npm, "_cacache", true},
      {"", npm, "etc", false},
      {"Gradle Cache", h.home / ".gradle", "caches", false},
      {"Gradle Cache", h.home / ".gradle", "wrapper", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.folder / c.name).string());
    const auto items = c.place.empty() ? h.drill(c.folder) : h.scan(c.place);
    const ScanItem* item = Home::named(items, c.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(one_click_takes(*item), c.clean) << item->verdict;
    if (c.clean) continue;
    EXPECT_NE(item->safety, L::Safe) << item->verdict;
    EXPECT_NE(item->recommendation, "Clean");
    EXPECT_EQ(item->impact.rfind("None", 0), std::string::npos) << item->impact;
    for (const auto& line : item->evidence) {
      EXPECT_EQ(line.find("No personal"), std::string::npos) << line;
      EXPECT_EQ(line.find("npm install"), std::string::npos) << line;
    }
  }
  // What holds a credential says so.
  const auto token = h.drill(docs / "listed-with-token");
  const ScanItem* modules = Home::named(token, "node_modules");
  ASSERT_NE(modules, nullptr);
  EXPECT_EQ(modules->verdict, "⚠️ REVIEW — Holds a password, token or key");
  EXPECT_EQ(modules->owner, "You");
}

// Directly in Downloads a rule's cautious verdict keeps the rule's plain
// test: only a verdict that ends Safe needs the tool's own mark, and
// without it the place's own rule judges the download.
TEST(OwnPlaces, CautiousVerdictsKeepTheRulesPlainTest) {
  Home h;
  const fs::path downloads = h.place("Downloads");
  const std::map<std::string, double> ages = {{"MyApp Xcode Archives", 60},
                                              {"CoreSimulator backup", 60},
                                              {"docker overlay export", 60},
                                              {"old Xcode Archives", 100}};
  SystemState busy;
  busy.tasklist_lines = {"xcode.exe                 4242 console"};
  busy.docker_running = true;
  busy.containers_running = true;
  SystemState quiet;
  quiet.tasklist_lines = {"explorer.exe  1234 console"};
  quiet.docker_running = true;  // answered: nothing runs, nothing kept
  struct Want {
    std::string verdict;
    L level;
    int score;
  };
  const std::vector<std::tuple<std::string, const SystemState*, std::map<std::string, Want>>> cases = {
      {"Xcode running, a container up",
       &busy,
       {{"MyApp Xcode Archives", {"⚠️ KEEP if you submit to App Store", L::Review, 5}},
        {"CoreSimulator backup", {"⚠️ CLOSE XCODE FIRST", L::Review, 7}},
        {"docker overlay export", {"⚠️ STOP CONTAINERS FIRST", L::Review, 5}},
        {"old Xcode Archives", {"✅ YES — Not opened in 3+ months", L::Safe, 9}}}},
      {"nothing running",
       &quiet,
       {{"MyApp Xcode Archives", {"⚠️ KEEP if you submit to App Store", L::Review, 5}},
        {"CoreSimulator backup", {"✅ YES — Clean it (but expect re-downloads)", L::Review, 7}},
        {"docker overlay export", {"✅ PROBABLY — Not used in a while", L::Safe, 7}},
        {"old Xcode Archives", {"✅ YES — Not opened in 3+ months", L::Safe, 9}}}},
  };
  const ScanLocation& loc = h.location("Downloads");
  for (const auto& [what, state, wants] : cases) {
    SCOPED_TRACE(what);
    for (const auto& [name, days] : ages) h.make(downloads / name, true, days);
    const auto items = scan_location(loc.path, loc.category, loc.display_name, *state, loc.pattern_base);
    for (const auto& [name, want] : wants) {
      SCOPED_TRACE(name);
      const ScanItem* item = Home::named(items, name);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->verdict, want.verdict);
      EXPECT_EQ(item->safety, want.level);
      EXPECT_EQ(item->safety_score, want.score);
      EXPECT_FALSE(one_click_takes(*item));
      EXPECT_EQ(item->what_if_wrong, kConfirmation);
    }
  }
}

// In an own place a tool rule's cautious verdict stands only where it is
// more protective than the place's own answer (a lower score; on a tie the
// tool's rule, which comes first): a simulator backup or a compose
// project's data among the user's documents is judged as the user's files.
TEST(OwnPlaces, TheMoreProtectiveAnswerStands) {
  Home h;
  struct Case {
    Placed placed;
    double days;
    std::string verdict;
    L level;
    int score;
  };
  const Case cases[] = {
      {{"Documents", "CoreSimulator backup", true}, 10, "🚫 NO — This is your active data", L::Review, 2},
      {{"Documents", "Old CoreSimulator backup", true}, 400, "📦 ARCHIVE — Not opened in over a year", L::Archive, 6},
      {{"Desktop", "CoreSimulator copy", true}, 10, "🚫 NO — This is your active data", L::Review, 2},
      {{"Music", "CoreSimulator sounds", true}, 10, "⚠️ ACTIVE — Your music library", L::Review, 3},
      {{"Documents", "shop-docker/data/db", true}, 10, "🚫 NO — This is your active data", L::Review, 2},
      {{"Downloads", "CoreSimulator runtime", true}, 10, "⚠️ RECENTLY USED — Check before cleaning", L::Review, 4},
      {{"Videos", "CoreSimulator recordings", true}, 400, "⚠️ PROBABLY SAFE — Inactive for 6+ months", L::Review, 6},
      // The simulator rule is more protective than an old download's Safe.
      {{"Downloads", "CoreSimulator old runtime", true}, 100, "✅ YES — Clean it (but expect re-downloads)", L::Review,
       7},
  };
  for (const Case& c : cases) h.make(h.place(c.placed.category) / c.placed.path, c.placed.folder, c.days);
  std::map<std::string_view, std::vector<ScanItem>> scanned;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.placed.category) + "/" + c.placed.path);
    const fs::path p = h.place(c.placed.category) / c.placed.path;
    const bool direct = c.placed.path.find('/') == std::string::npos;
    if (direct && !scanned.count(c.placed.category)) {
      SystemState quiet;
      quiet.tasklist_answered = true;
      quiet.tasklist_lines = {"explorer.exe  1234 console"};
      const ScanLocation& loc = h.location(c.placed.category);
      scanned[c.placed.category] = scan_location(loc.path, loc.category, loc.display_name, quiet, loc.pattern_base);
    }
    const std::vector<ScanItem> drilled = direct ? std::vector<ScanItem>{} : h.drill(p.parent_path());
    const ScanItem* item = Home::named(direct ? scanned[c.placed.category] : drilled, p.filename().string());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->verdict, c.verdict);
    EXPECT_EQ(item->safety, c.level);
    EXPECT_EQ(item->safety_score, c.score);
    EXPECT_FALSE(one_click_takes(*item));
    if (c.score != 7) {
      EXPECT_EQ(item->description, place_description(c.placed.category, p.filename().string(), !direct));
      EXPECT_EQ(item->verdict_reason.find("no data loss"), std::string::npos) << item->verdict_reason;
      EXPECT_EQ(item->verdict_reason.find("docker system prune"), std::string::npos) << item->verdict_reason;
      for (const auto& line : item->evidence) EXPECT_EQ(line.find("No personal"), std::string::npos) << line;
    }
  }
}

// The realistic home of the stress run (caches, developer folders, old and
// recent projects with git, big downloads, duplicates, stand-in Windows
// tools): every one-click set takes the tools' caches and nothing else.
TEST(RealisticHome, OneClickSetsTakeOnlyTheToolsCaches) {
  if (!platform::find_program("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  const fs::path stress = fs::path(QUORVANE_SOURCE_DIR) / "tests" / "shell" / "stress";
  platform::RunOptions slow;
  slow.time_limit = std::chrono::minutes(4);
  const auto made =
      platform::run_program("python3", {(stress / "make-home.py").string(), t.path().string()}, slow);
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const fs::path home = t.path() / "home";
  quorvane::testing::ScopedEnv env{{{"HOME", home.string()}, {"PATH", (stress / "tools").string() + ":/usr/bin:/bin"}}};
  std::vector<std::string> taken;
  for (const ScanItem& item : scan_storage().items) {
    if (one_click_takes(item)) taken.push_back(*text_below(item.path, home.string()));
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{"/.cargo/registry/cache", "/.cargo/registry/index", "/.cargo/registry/src",
                                             "/.gradle/caches", "/.gradle/daemon", "/.gradle/wrapper",
                                             "/AppData/Local/npm-cache/_cacache"}));
}

}  // namespace
}  // namespace quorvane::scanner
