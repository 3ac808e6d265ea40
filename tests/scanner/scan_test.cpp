/*
 * Checks how the scanner builds its result. summarise_scan turns one joined list of items into
 * totals, per-level recovery sums, a size-ordered item list and category groups. scan_storage must
 * give the same record whatever the TBB arena size and whether the progress driver or the plain
 * one runs, and each hard-link name of a file counts its full length in scans, drill-downs and
 * path_size. scan_result_text, which writes the reply text, must match the compact JSON of the
 * record built by summarise_scan plus compute_health, byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "scan_test_support.h"
#include "platform/files.h"
#include "scanner/drilldown.h"
#include "scanner/health_score.h"
#include "scanner/scan.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

// Binary units: the sparse fixture files and expected sizes below are written in them.
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// Sets only name, category, size and safety; every other ScanItem field keeps its default, so the
// summaries below depend on these four alone.
ScanItem item(const std::string& name, const std::string& category, std::uint64_t size, SafetyLevel safety) {
  ScanItem i;
  i.name = name;
  i.category = category;
  i.size_bytes = size;
  i.safety = safety;
  return i;
}

// Keeps item order, so comparing these lists checks sorting as well as membership.
std::vector<std::string> names(const std::vector<ScanItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

TEST(SummariseScan, SumsGroupsAndOrder) {
  // Fields are total, used, free in that order, as the three assertions below confirm.
  DriveTotals totals{1000 * GiB, 600 * GiB, 400 * GiB};
  std::vector<ScanItem> joined{
      item("tmp", "System Data", 2 * GiB, SafetyLevel::Safe),
      item("row2-tie", "System Data", 3 * GiB, SafetyLevel::Review),
      item("docker", "Docker", 5 * GiB, SafetyLevel::Protected),
      item("row11-tie", "Downloads", 3 * GiB, SafetyLevel::Review),
      item("old-project", "Documents", 1 * GiB, SafetyLevel::Archive),
      item("small", "System Data", 1, SafetyLevel::Safe),
  };
  ScanResult r = summarise_scan(totals, joined);
  EXPECT_EQ(r.total_bytes, 1000 * GiB);
  EXPECT_EQ(r.used_bytes, 600 * GiB);
  EXPECT_EQ(r.free_bytes, 400 * GiB);
  // Only the Safe items count here: tmp's 2 GiB plus small's single byte.
  EXPECT_EQ(r.safe_recovery_bytes, 2 * GiB + 1);
  // The two Review ties, 3 GiB each.
  EXPECT_EQ(r.review_recovery_bytes, 6 * GiB);
  EXPECT_EQ(r.archive_recovery_bytes, 1 * GiB);  // the Protected 5 GB is in no sum
  // Items are ordered by size, largest first, and the two equal 3 GiB items keep their input
  // order. The Protected docker item is still listed, and first, at 5 GiB.
  EXPECT_EQ(names(r.items), (std::vector<std::string>{"docker", "row2-tie", "row11-tie", "tmp", "old-project", "small"}));
  ASSERT_EQ(r.categories.size(), 4u);
  EXPECT_EQ(r.categories[0].name, "System Data");
  // System Data is 2 + 3 GiB plus one byte, so it beats Docker's 5 GiB by one byte and is listed
  // first.
  EXPECT_EQ(r.categories[0].size_bytes, 5 * GiB + 1);
  // Inside a group the items keep scan order.
  EXPECT_EQ(names(r.categories[0].items), (std::vector<std::string>{"tmp", "row2-tie", "small"}));
  EXPECT_EQ(r.categories[1].name, "Docker");
  EXPECT_EQ(r.categories[1].size_bytes, 5 * GiB);  // Protected items count in their group
  EXPECT_EQ(r.categories[2].name, "Downloads");
  EXPECT_EQ(r.categories[3].name, "Documents");
}

TEST(SummariseScan, NothingFound) {
  // An empty scan must serialise its lists as empty arrays, not null, and all three sums must be
  // zero.
  ScanResult r = summarise_scan({}, {});
  EXPECT_EQ(dump_compact(Json(r.categories)), "[]");
  EXPECT_EQ(dump_compact(Json(r.items)), "[]");
  EXPECT_EQ(r.safe_recovery_bytes + r.review_recovery_bytes + r.archive_recovery_bytes, 0u);
}

TEST(ScanTexts, DurationAndMessages) {
  // Truncates: 1,999,600,000 ns is 1999.6 ms and gives 1999. A negative duration gives 0.
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(1'999'600'000)), 1999u);
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(-5)), 0u);
  EXPECT_EQ(done_message(1999), "Done! Scanned in 1999ms");
  EXPECT_EQ(scanning_message("System Data", 1, 18), "Scanning System Data... (1/18)");
}

// A small home: items in several locations, with ties across locations.
void build_home(const fs::path& home) {
  make_sparse_file(home / "AppData" / "Local" / "Temp" / "setup-cache" / "blob", 3 * MiB);
  make_sparse_file(home / "AppData" / "Local" / "npm-cache" / "_cacache" / "content" / "x", 7 * MiB);
  make_sparse_file(home / ".gradle" / "caches" / "jar", 4 * MiB);
  make_sparse_file(home / "Downloads" / "installer.dmg", 3 * MiB);  // ties with the Temp folder
  for (int i = 0; i < 30; ++i) write_file(home / "Downloads" / ("s" + std::to_string(i) + ".png"), std::string(200000, 'p'));
  for (int i = 0; i < 12; ++i) make_sparse_file(home / "Documents" / ("r" + std::to_string(i) + ".pdf"), 500000);
  make_sparse_file(home / "Documents" / "project" / "src" / "main.c", 2 * MiB);
  make_sparse_file(home / "Desktop" / "clip.mov", 9 * MiB);
  make_sparse_file(home / "Music" / "album" / "t1.flac", 3 * MiB);
}

// Takes the record by value and zeroes its duration, the one field that differs between runs, so
// two scans compare as compact JSON text.
std::string without_duration(ScanResult r) {
  r.scan_duration_ms = 0;
  return dump_compact(Json(r));
}

TEST(ScanStorage, SameResultForAnyPoolSizeAndBothDrivers) {
  TempDir t;
  // The drive totals asserted further down come from these tools' default output.
  quorvane::testing::FakeTools tools(t.path() / "bin");
  fs::path home = t.path() / "home";
  build_home(home);
  quorvane::testing::ScopedEnv env({{"HOME", home.string()}});

  std::string one, many;
  // One worker and eight workers must give byte-identical JSON, so nothing in the result may
  // depend on task scheduling.
  tbb::task_arena(1).execute([&] { one = without_duration(scan_storage()); });
  tbb::task_arena(8).execute([&] { many = without_duration(scan_storage()); });
  EXPECT_EQ(one, many);

  std::vector<std::string> messages;
  // The progress driver must build the same record. It reports 21 messages: one opening, 18
  // numbered steps, one calculating and one done.
  ScanResult progressive = scan_storage_with_progress([&](const std::string& m) { messages.push_back(m); });
  EXPECT_EQ(without_duration(progressive), one);

  ASSERT_EQ(messages.size(), 21u);
  EXPECT_EQ(messages[0], "Checking system state...");
  EXPECT_EQ(messages[1], "Scanning System Data... (1/18)");
  EXPECT_EQ(messages[4], "Scanning System Data... (4/18)");
  // Steps 1 to 4 belong to System Data, step 5 starts Developer and step 11 is Downloads.
  EXPECT_EQ(messages[5], "Scanning Developer... (5/18)");
  EXPECT_EQ(messages[11], "Scanning Downloads... (11/18)");
  EXPECT_EQ(messages[18], "Scanning Trash... (18/18)");
  EXPECT_EQ(messages[19], "Calculating results...");
  EXPECT_EQ(messages[20], done_message(progressive.scan_duration_ms));

  ScanResult r = scan_storage();
  EXPECT_EQ(r.total_bytes, 1000000000000u);
  EXPECT_EQ(r.free_bytes, 250000000000u);
  EXPECT_EQ(r.used_bytes, 750000000000u);
  // The Temp folder (row 2) and the installer (row 11) are equally big: table order.
  std::vector<std::string> order = names(r.items);
  // Index of a name in the order, or order.size() if it is absent.
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // The equal sizes fall back to table order, so the Temp folder on row 2 comes before the
  // installer on row 11.
  EXPECT_LT(pos("setup-cache"), pos("installer.dmg"));
  EXPECT_EQ(order.front(), "clip.mov");
  EXPECT_NE(std::find(order.begin(), order.end(), "Screenshots & Images (30 .png files)"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "PDF Documents (12 .pdf files)"), order.end());
}

// One file under several names (hard links) is measured as every command
// measures an item: each name counts its whole length, in the scan, in the
// drill-down and in what a move into the vault records, and no item of at
// least 1 MiB is left out of the scan for a name met elsewhere first.
TEST(ScanStorage, EveryNameOfAFileCountsItsWholeLength) {
  TempDir t;
  quorvane::testing::FakeTools tools(t.path() / "bin");
  const fs::path home = t.path() / "home";
  const fs::path blob = home / "Downloads" / "cache-a" / "blob";
  // A 50 MiB blob has five names. Two are in cache-a (100 MiB), one each in cache-b (50) and
  // Desktop (50), and one sits in cache-c beside 2 MiB of its own (52). Together that is 252 MiB.
  make_sparse_file(blob, 50 * MiB);
  fs::create_hard_link(blob, home / "Downloads" / "cache-a" / "again");
  fs::create_directories(home / "Documents" / "cache-b");
  fs::create_hard_link(blob, home / "Documents" / "cache-b" / "blob");
  make_sparse_file(home / "Documents" / "cache-c" / "own.bin", 2 * MiB);
  fs::create_hard_link(blob, home / "Documents" / "cache-c" / "blob");
  fs::create_directories(home / "Desktop");
  fs::create_hard_link(blob, home / "Desktop" / "blob.bin");
  quorvane::testing::ScopedEnv env({{"HOME", home.string()}});

  // Sorts by name so the check ignores item order and looks only at each item's size.
  auto sizes = [](const std::vector<ScanItem>& items) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& i : items) out.emplace_back(i.name, i.size_bytes);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"blob.bin", 50 * MiB}, {"cache-a", 100 * MiB}, {"cache-b", 50 * MiB}, {"cache-c", 52 * MiB}};
  for (int workers : {1, 8}) {
    ScanResult r;
    tbb::task_arena(workers).execute([&] { r = scan_storage(); });
    EXPECT_EQ(sizes(r.items), want) << workers;
    std::uint64_t grouped = 0;
    for (const auto& g : r.categories) grouped += g.size_bytes;
    // The category sums must count every name too, so nothing is deduplicated across groups.
    EXPECT_EQ(grouped, 252 * MiB) << workers;
  }
  // An empty callback must still scan.
  EXPECT_EQ(sizes(scan_storage_with_progress({}).items), want);

  auto documents = get_item_children((home / "Documents").string());
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(sizes(documents.value()),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"cache-b", 50 * MiB}, {"cache-c", 52 * MiB}}));
  auto downloads = get_item_children((home / "Downloads").string());
  ASSERT_TRUE(downloads) << downloads.error();
  EXPECT_EQ(sizes(downloads.value()), (std::vector<std::pair<std::string, std::uint64_t>>{{"cache-a", 100 * MiB}}));
  // What a move into the vault records as the item's size.
  EXPECT_EQ(platform::path_size(home / "Documents" / "cache-c"), 52 * MiB);
  EXPECT_EQ(platform::path_size(home / "Downloads" / "cache-a"), 100 * MiB);
}

TEST(ScanStorage, FreeAboveTotalGivesNoUsedBytes) {
  TempDir t;
  // The fake wmic reports 5000 free on a 4000-byte drive, so used bytes must be 0 rather than a
  // wrapped-around value.
  quorvane::testing::FakeTools tools(t.path() / "bin", "Node,FreeSpace,Size\nPC1,5000,4000\n");
  quorvane::testing::ScopedEnv env({{"HOME", (t.path() / "home").string()}});
  ScanResult r = scan_storage();
  EXPECT_EQ(r.total_bytes, 4000u);
  EXPECT_EQ(r.free_bytes, 5000u);
  EXPECT_EQ(r.used_bytes, 0u);
}

}  // namespace

namespace {

// The reply text made item by item on the pool is the record's own JSON, for
// ties, groups of equal size, Protected items, texts that need escaping and
// an empty scan, with one worker or eight.
TEST(ScanResultJson, TextReplyIsTheRecordsJson) {
  // Two cases: an empty scan and a mixed one. The mixed case has ties, a Protected item, a Trash
  // item the same size as docker, and a name with quotes and non-ASCII bytes that needs escaping.
  std::vector<std::vector<ScanItem>> cases = {
      {},
      {item("tmp", "System Data", 2 * GiB, SafetyLevel::Safe), item("row2-tie", "System Data", 3 * GiB, SafetyLevel::Review),
       item("docker", "Docker", 5 * GiB, SafetyLevel::Protected), item("row11-tie", "Downloads", 3 * GiB, SafetyLevel::Review),
       item("old \"project\" \u2014 \xff", "Documents", 1 * GiB, SafetyLevel::Archive),
       item("same-as-docker", "Trash", 5 * GiB, SafetyLevel::Safe), item("small", "System Data", 1, SafetyLevel::Safe)},
  };
  // Adds 300 items. i%3 picks the category (0 gives Desktop), i%7 MiB gives many equal sizes and
  // zeros, i%4 cycles the safety levels, and only odd i get an access age. For example, i=4 is
  // Downloads at 4 MiB with level 0 and no age, and i=7 is Downloads at 0 bytes with level 3 and
  // age 7.
  for (int i = 0; i < 300; ++i) {
    cases[1].push_back(item("n" + std::to_string(i), i % 3 ? "Downloads" : "Desktop", static_cast<std::uint64_t>(i % 7) * MiB,
                            static_cast<SafetyLevel>(i % 4)));
    cases[1].back().largest_files = {"a — 1 MB"};
    cases[1].back().last_accessed_days = i % 2 ? std::optional<std::uint64_t>(i) : std::nullopt;
  }
  const DriveTotals totals{1000 * GiB, 600 * GiB, 400 * GiB};
  for (const auto& joined : cases) {
    // Builds the expected record by hand: summarise, set the duration, then copy in the health
    // score, grade and factors from compute_health.
    ScanResult r = summarise_scan(totals, joined);
    r.scan_duration_ms = 1999;
    HealthGrade h = compute_health(r.total_bytes, r.free_bytes, r.safe_recovery_bytes, r.items);
    r.health_score = h.score;
    r.health_grade = h.grade;
    r.health_factors = h.factors;
    const std::string want = dump_compact(Json(r));
    for (int workers : {1, 8}) {
      tbb::task_arena arena(workers);
      std::string got;
      // The clock callback returns the same 1999 ms as the expected record, so the texts can
      // match.
      arena.execute([&] { got = scan_result_text(totals, joined, [] { return std::uint64_t{1999}; }); });
      EXPECT_EQ(got, want) << joined.size() << " items, " << workers << " workers";
    }
  }
}

TEST(ScanResultJson, SameAsTheRecordsSerialiser) {
  ScanResult r = summarise_scan({100, 60, 40}, {item("a", "Docker", 5, SafetyLevel::Safe), item("b", "Trash", 7, SafetyLevel::Review),
                                                item("c", "Docker", 1, SafetyLevel::Archive)});
  // Grade and factors are set by hand; scan_result_json must carry them just as Json(r) does.
  r.health_grade = "A";
  r.health_factors = {"x", "y", "z"};
  std::string want = dump_compact(Json(r));
  EXPECT_EQ(dump_compact(scan_result_json(std::move(r))), want);
}

}  // namespace
