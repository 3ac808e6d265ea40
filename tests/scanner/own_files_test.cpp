// The user's own files are never advised as regenerating cache, and every
// day count the advice prints was read from the disk: downloads through both
// stages, then real files and folders with ordinary, future and unreadable
// times through the scan's entry analysis and the drill-down.
#include <gtest/gtest.h>

#include "classify_cases.h"
#include "scan_test_support.h"
#include "scanner/classify.h"
#include "scanner/drilldown.h"
#include "scanner/entry.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::scanner {
namespace {

using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using L = SafetyLevel;

constexpr std::uint64_t MiB = 1024 * 1024;
const std::string kV1Why =
    "This appears to be inactive personal data. Quorvane recommends reviewing before removal, because this content "
    "may not be re-downloadable.";
using test::kConfirmation;
const std::string kCannotRegenerate = "✗ Cannot be auto-regenerated";

// What stage one decides for a download of a given age, and the first
// evidence line and confidence of the downloaded-file advice.
struct DownloadAge {
  std::uint64_t age;
  SafetyLevel level;
  int score;
  std::string age_line;
  int confidence;
};

enum class Kind { File, Folder, CleanRepo, DirtyRepo };

TEST(OwnFiles, DownloadsTakeTheDownloadedFileAdviceAtEveryAge) {
  const DownloadAge ages[] = {
      {30, L::Review, 4, "✗ Recently accessed (30 days ago)", 50},
      {31, L::Safe, 7, "✗ Recently accessed (31 days ago)", 50},
      {90, L::Safe, 7, "✗ Recently accessed (90 days ago)", 50},
      {91, L::Safe, 9, "✓ Not opened in 91 days", 99},
      {200, L::Safe, 9, "✓ Not opened in 200 days", 99},
  };
  for (const DownloadAge& a : ages) {
    for (Kind kind : {Kind::File, Kind::Folder, Kind::CleanRepo, Kind::DirtyRepo}) {
      SCOPED_TRACE("age " + std::to_string(a.age) + " kind " + std::to_string(static_cast<int>(kind)));
      test::Facts f{.folder = kind != Kind::File, .days = 5, .age = a.age};
      f.has_git = f.git_dir = kind == Kind::CleanRepo || kind == Kind::DirtyRepo;
      f.dirty = kind == Kind::DirtyRepo;
      // A committed repository reads as a download only with every commit on
      // a remote; one whose commits may exist only here never is Safe.
      f.on_remote = kind == Kind::CleanRepo;
      const std::string path = kind == Kind::File ? "/home/demo/Downloads/tax-return-2025.pdf"
                                                  : "/home/demo/Downloads/webapp";
      const EntryInfo entry = test::entry_of(path, f);
      const auto dir = test::dir_of(f);
      const DirFacts* facts = dir ? &*dir : nullptr;
      const SafetyExplanation first = classify_safety(entry, "Downloads", SystemState{}, facts);
      EXPECT_EQ(safety_rule_id(entry, "Downloads", SystemState{}, facts), "R26");
      // Uncommitted work is kept at any age, as on the Desktop.
      EXPECT_EQ(first.safety, f.dirty ? L::Review : a.level);
      EXPECT_EQ(first.safety_score, f.dirty ? 2 : a.score);
      EXPECT_EQ(first.owner, "You (Downloads)");
      if (f.dirty) {
        // Kept for its work: the advice of kept work (KeptWork tests it whole).
        EXPECT_EQ(first.verdict, "🚫 NO — Has uncommitted code changes");
        EXPECT_EQ(verdict_rule_id(first, entry, "Downloads"), "V0");
        continue;
      }

      const SafetyExplanation r = build_verdict(first, entry, "Downloads", SystemState{}, facts);
      EXPECT_EQ(verdict_rule_id(first, entry, "Downloads"), "V1");
      EXPECT_EQ(r.safety, first.safety);
      EXPECT_EQ(r.safety_score, first.safety_score);
      EXPECT_EQ(r.recommendation, "Review First");
      EXPECT_EQ(r.action_label, "Remove");
      EXPECT_EQ(r.risk_level, "Medium");
      EXPECT_EQ(r.evidence, (std::vector<std::string>{a.age_line, kCannotRegenerate}));
      EXPECT_EQ(r.why_recommended, kV1Why);
      EXPECT_EQ(r.what_if_wrong, kConfirmation);
      EXPECT_EQ(r.why_here, "You downloaded this file from the internet. Downloads accumulate and are often forgotten.");
      EXPECT_EQ(r.confidence, a.confidence);
      for (const auto& line : r.evidence) EXPECT_EQ(line.find("No personal files"), std::string::npos) << line;
    }
  }
}

// Cache rules keep their advice, but a folder with uncommitted work is never
// "Clean", whatever rule judged it Safe.
TEST(OwnFiles, UncommittedWorkIsNeverClean) {
  for (const char* path : {"/home/demo/Library/Caches/com.example.tool", "/home/demo/proj/node_modules",
                           "/home/demo/AppData/Local/Docker/data/x"}) {
    SCOPED_TRACE(path);
    for (bool dirty : {false, true}) {
      // Committed here means every commit on a remote too.
      const test::Facts f{.folder = true, .days = 40, .has_git = true, .dirty = dirty, .age = 400, .git_dir = true,
                          .on_remote = !dirty, .npm_project = true};
      const EntryInfo entry = test::entry_of(path, f);
      const auto dir = test::dir_of(f);
      // An engine that answered and runs nothing.
      SystemState idle;
      idle.docker_running = true;
      const SafetyExplanation first = classify_safety(entry, "Developer", idle, &*dir);
      // Kept for its work, as the personal folders keep it.
      ASSERT_EQ(first.safety, dirty ? L::Review : L::Safe);
      const SafetyExplanation r = build_verdict(first, entry, "Developer", idle, &*dir);
      EXPECT_EQ(r.safety, first.safety);
      EXPECT_EQ(r.recommendation, dirty ? "Review First" : "Clean");
    }
  }
}

// Every day count in the texts of one item: its evidence and its reason.
std::vector<std::string> day_texts(const ScanItem& item) {
  std::vector<std::string> out;
  for (const auto& line : item.evidence)
    if (line.find("day") != std::string::npos || line.find("modified") != std::string::npos) out.push_back(line);
  if (item.verdict_reason.find(" days") != std::string::npos) out.push_back(item.verdict_reason);
  return out;
}

class DiskAges : public ::testing::Test {
 protected:
  std::optional<ScanItem> analyze(const fs::path& p, std::string_view category, bool is_dir) {
    const SystemState state;
    const LocationContext context{category, "Test", state};
    return analyze_entry({p, 2 * MiB, is_dir}, context);
  }

  const ScanItem& child(const std::vector<ScanItem>& items, const std::string& name) {
    static const ScanItem none;
    for (const auto& i : items)
      if (i.name == name) return i;
    ADD_FAILURE() << "no child " << name;
    return none;
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
  fs::path caches = home / "Library" / "Caches";
  fs::path support = home / "Library" / "Application Support";
};

TEST_F(DiskAges, FilesPrintTheirOwnChangeAge) {
  make_sparse_file(caches / "old.bin", 2 * MiB);
  make_sparse_file(caches / "ahead.bin", 2 * MiB);
  set_age_days(caches / "old.bin", 40.3, 40.3);
  set_age_days(caches / "ahead.bin", -3, 2);  // written three days from now
  // Listed as a file, with no metadata to read.
  fs::create_symlink(caches / "gone", caches / "dangling.bin");

  const auto old_item = analyze(caches / "old.bin", "System Data", false);
  ASSERT_TRUE(old_item);
  EXPECT_EQ(day_texts(*old_item),
            (std::vector<std::string>{"✓ Not recently used (40 days)",
                                      "This cache hasn't been updated in 40 days. The app hasn't needed it. It "
                                      "regenerates if the app ever needs it again."}));
  EXPECT_EQ(old_item->confidence, 99);

  const auto ahead = analyze(caches / "ahead.bin", "System Data", false);
  ASSERT_TRUE(ahead);
  EXPECT_EQ(day_texts(*ahead), std::vector<std::string>{"✗ Recently used (0 days ago)"});
  EXPECT_EQ(ahead->confidence, 75);

  const auto unread = analyze(caches / "dangling.bin", "System Data", false);
  ASSERT_TRUE(unread);
  EXPECT_EQ(day_texts(*unread), std::vector<std::string>{"✗ Recently modified"});
  EXPECT_EQ(unread->confidence, 75);
  EXPECT_EQ(unread->last_accessed_days, std::nullopt);

  // A settings file: the Review advice prints the file's own count too.
  make_sparse_file(support / "Notes" / "store.db", 2 * MiB);
  set_age_days(support / "Notes" / "store.db", 50.5, 50.5);
  const auto settings = analyze(support / "Notes" / "store.db", "System Data", false);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->evidence, (std::vector<std::string>{"✓ App is not running", "✓ Not modified in 50 days"}));
}

TEST_F(DiskAges, AFolderPrintsItsNewestChangeAndAFutureOneIsNow) {
  const fs::path app = support / "OldApp";
  make_sparse_file(app / "a" / "data.bin", 2 * MiB);
  set_age_days(app / "a" / "data.bin", 200.5, 200.5);
  const auto stale = analyze(app, "System Data", true);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->safety, L::Safe);
  EXPECT_EQ(stale->evidence, (std::vector<std::string>{"✓ Regenerates automatically", "✓ No personal files detected",
                                                       "✓ Not modified in 200 days"}));

  // One file stamped three days ahead: a change now, never an absent one.
  make_sparse_file(app / "b" / "ahead.bin", 4096);
  set_age_days(app / "b" / "ahead.bin", -3, -3);
  const auto now = analyze(app, "System Data", true);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->safety, L::Review);
  EXPECT_EQ(now->evidence, (std::vector<std::string>{"✓ App is not running", "✗ Recently modified (0 days ago)"}));
}

TEST_F(DiskAges, AFolderIsAsYoungAsWhatItHolds) {
  const fs::path thesis = home / "Documents" / "thesis";
  make_sparse_file(thesis / "chapters" / "draft.tex", 2 * MiB);
  set_age_days(thesis / "chapters" / "draft.tex", 1.2, 400.5);  // edited yesterday, not opened since
  set_age_days(thesis / "chapters", 400.5, 400.5);
  set_age_days(thesis, 400.5, 400.5);
  const auto item = analyze(thesis, "Documents", true);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->safety, L::Review);
  EXPECT_EQ(item->verdict, "🚫 NO — This is your active data");
  EXPECT_EQ(item->verdict_reason, "Accessed 1 days ago. This is your personal/work data. Keep it.");
  // The page shows the age the reason speaks of, not the folder's own time.
  EXPECT_EQ(item->last_accessed_days, 1u);

  // Nothing inside used for 400 days: archived, with the age it read.
  set_age_days(thesis / "chapters" / "draft.tex", 400.5, 400.5);
  set_age_days(thesis, 400.5, 400.5);
  const auto old = analyze(thesis, "Documents", true);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->safety, L::Archive);
  EXPECT_EQ(old->evidence[0], "✓ Not accessed in 400 days");
  EXPECT_EQ(old->last_accessed_days, 400u);
}

TEST_F(DiskAges, DrillDownChildrenPrintTheirOwnAges) {
  make_sparse_file(caches / "old.bin", 2 * MiB);
  set_age_days(caches / "old.bin", 40.3, 40.3);
  make_sparse_file(caches / "com.example.tool" / "x" / "blob", 2 * MiB);
  make_sparse_file(caches / "com.example.tool" / "y" / "blob", 4096);
  set_age_days(caches / "com.example.tool" / "x" / "blob", 30.5, 30.5);
  set_age_days(caches / "com.example.tool" / "y" / "blob", 12.5, 12.5);
  make_sparse_file(caches / "com.example.ahead" / "blob", 2 * MiB);
  set_age_days(caches / "com.example.ahead" / "blob", -3, -3);

  const auto children = get_item_children(caches.string());
  ASSERT_TRUE(children.ok()) << children.error();
  const auto& items = children.value();
  EXPECT_EQ(child(items, "old.bin").evidence.back(), "✓ Not recently used (40 days)");
  EXPECT_EQ(child(items, "com.example.tool").evidence.back(), "✓ Not recently used (12 days)");
  EXPECT_EQ(child(items, "com.example.ahead").evidence.back(), "✗ Recently used (0 days ago)");
  for (const auto& i : items) {
    for (const auto& line : day_texts(i)) EXPECT_EQ(line.find("999"), std::string::npos) << i.name << ": " << line;
  }
}

}  // namespace
}  // namespace quorvane::scanner
