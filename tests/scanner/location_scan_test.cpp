/*
 * Tests for scan_location, which turns one folder into ScanItem rows, and for the group_key and
 * group_kind extension helpers. Each fixture test builds files under a fresh temporary directory,
 * scans it under a category, and checks the exact texts, sizes and order of the returned items.
 * Entries of at least 1 MiB appear one by one, first and in directory listing order, while smaller
 * files are pooled by extension into groups that appear only once their total is large enough. The
 * same files can read differently under different categories.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "scan_test_support.h"
#include "scanner/location_scan.h"
#include "scanner/size_text.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

// One mebibyte, the cutoff these tests place sizes just above or just below.
constexpr std::uint64_t MiB = 1024 * 1024;

class LocationScan : public ::testing::Test {
 protected:
  // Passes category plus " label" as the display label, which the Documents check of subcategory
  // relies on, and shares the fixture's one SystemState across calls.
  std::vector<ScanItem> scan(const fs::path& p, std::string_view category) {
    return scan_location(p, category, std::string(category) + " label", state);
  }
  // Returns a pointer into items, so it is valid only while that vector lives; yields nullptr when
  // no item has that name.
  const ScanItem* named(const std::vector<ScanItem>& items, const std::string& name) {
    for (const auto& i : items)
      if (i.name == name) return &i;
    return nullptr;
  }
  // Declared before tools and loc so it is built first; both take their paths from t.path() during
  // member initialisation.
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  SystemState state;
  fs::path loc = t.path() / "loc";
};

TEST(FileExtension, KeysAndKinds) {
  // The key is the lowercased text after the last dot, so "archive.tar.GZ" keys on "gz" alone.
  EXPECT_EQ(group_key("PHOTO.JPG"), "jpg");
  EXPECT_EQ(group_key("archive.tar.GZ"), "gz");
  // A name whose only dot is the leading one counts as having no extension, like README, and keys
  // as "other".
  EXPECT_EQ(group_key(".profile"), "other");
  EXPECT_EQ(group_key(".config.bak"), "bak");
  EXPECT_EQ(group_key("README"), "other");
  EXPECT_EQ(group_key("odd."), "");
  // Non-ASCII letters in the extension are lowercased as well.
  EXPECT_EQ(group_key("\u00c9T\u00c9.\u00c9X"), "\u00e9x");
  struct Case {
    const char* key;
    const char* kind;
  } kinds[] = {{"heic", "Screenshots & Images"}, {"pdf", "PDF Documents"},  {"mkv", "Videos"},
               {"aac", "Audio Files"},           {"7z", "Archives & Installers"}, {"pptx", "Office Documents"},
               {"md", "Text Files"},             {"other", "Other Files"},  {"", "Other Files"},
               {"ppt", "Other Files"}};
  // Streaming c.key names the failing row of the table.
  for (const auto& c : kinds) EXPECT_EQ(group_kind(c.key), c.kind) << c.key;
}

TEST_F(LocationScan, MissingFolderYieldsNothing) {
  // A path that does not exist and a path to a plain file both give an empty result rather than an
  // error.
  EXPECT_TRUE(scan(t.path() / "nope", "Downloads").empty());
  write_file(t.path() / "plain-file", "x");
  EXPECT_TRUE(scan(t.path() / "plain-file", "Downloads").empty());
}

TEST_F(LocationScan, ScreenshotsInDownloadsAndInDocuments) {
  for (int i = 0; i < 40; ++i) write_file(loc / ("shot" + std::to_string(i) + ".png"), std::string(204800, 'p'));
  auto items = scan(loc, "Downloads");
  ASSERT_EQ(items.size(), 1u);
  const ScanItem& g = items[0];
  EXPECT_EQ(g.name, "Screenshots & Images (40 .png files)");
  EXPECT_EQ(g.path, loc.string());
  // 40 files of 204800 bytes each give 8192000 bytes, which the texts below show as 8 MB.
  EXPECT_EQ(g.size_bytes, 8192000u);
  EXPECT_EQ(g.safety, SafetyLevel::Review);
  EXPECT_EQ(g.safety_score, 6);
  EXPECT_EQ(g.verdict, "\u26a0\ufe0f REVIEW \u2014 40 png files on your Downloads");
  EXPECT_EQ(g.verdict_reason,
            "These are 40 image files totaling 8 MB. Many may be screenshots you no longer need. Review before "
            "bulk-deleting.");
  EXPECT_EQ(g.description, "40 .png files totaling 8 MB");
  EXPECT_EQ(g.why_here,
            "You have 40 .png files in your Downloads folder. These accumulated over time from screenshots, "
            "downloads, or app exports.");
  EXPECT_EQ(g.evidence, (std::vector<std::string>{"\u26a0 40 files \u2014 may include personal content",
                                                  "\u26a0 Review recommended before batch removal"}));
  EXPECT_EQ(g.reasoning, (std::vector<std::string>{"May contain personal data", "Review before removing",
                                                   "Total: 8 MB across 40 files"}));
  EXPECT_EQ(g.recommendation, "Review First");
  EXPECT_EQ(g.action_label, "Review");
  EXPECT_EQ(g.risk_level, "Low");
  EXPECT_EQ(g.confidence, 60);
  EXPECT_EQ(g.why_recommended, "You have 40 .png files that collectively use 8 MB. Review them to decide which to keep.");
  EXPECT_EQ(g.last_accessed_days, std::nullopt);

  // The same files scanned as Documents keep one group but get a lower score and different verdict
  // wording, so category feeds the texts.
  auto docs = scan(loc, "Documents");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].safety_score, 5);
  EXPECT_EQ(docs[0].verdict, "\u26a0\ufe0f REVIEW \u2014 Check if you need these");
  EXPECT_EQ(docs[0].verdict_reason, "40 image files. May include personal photos.");
  EXPECT_EQ(docs[0].subcategory, "Documents label");
}

TEST_F(LocationScan, ArchiveGroupTexts) {
  // Each file is one byte under 1 MiB, so none is listed alone and all six pool into one zip group
  // of 6291450 bytes, shown as 6 MB.
  for (int i = 0; i < 6; ++i) make_sparse_file(loc / ("setup" + std::to_string(i) + ".zip"), MiB - 1);
  auto items = scan(loc, "Downloads");
  ASSERT_EQ(items.size(), 1u);
  const ScanItem& g = items[0];
  EXPECT_EQ(g.name, "Archives & Installers (6 .zip files)");
  EXPECT_EQ(g.safety, SafetyLevel::Safe);
  EXPECT_EQ(g.safety_score, 8);
  EXPECT_EQ(g.verdict, "\u2705 YES \u2014 6 old archives/installers");
  EXPECT_EQ(g.impact, "None. These are typically one-time-use files.");
  EXPECT_EQ(g.recovery_method, "Cannot be recovered unless backed up. Use Recovery Vault.");
  EXPECT_EQ(g.owner, "You");
  EXPECT_EQ(g.recommendation, "Clean");
  EXPECT_EQ(g.action_label, "Remove");
  EXPECT_EQ(g.risk_level, "None");
  EXPECT_EQ(g.time_to_rebuild, "N/A \u2014 cannot be rebuilt");
  EXPECT_EQ(g.side_effects, "Files are permanently removed (use Recovery Vault for safety)");
  EXPECT_EQ(g.evidence, (std::vector<std::string>{"\u2713 Typically disposable file type",
                                                  "\u2713 6 files, likely accumulated over time"}));
  EXPECT_EQ(g.reasoning, (std::vector<std::string>{"Typically one-time-use files", "Archives/installers already used",
                                                   "Total: 6 MB across 6 files"}));
  EXPECT_EQ(g.confidence, 85);
  EXPECT_EQ(g.what_if_wrong, "Recovery Vault keeps these for 14 days. You can restore any of them with one click.");
  EXPECT_TRUE(g.depends_on.empty());
  EXPECT_EQ(g.clean_command, "");
}

TEST_F(LocationScan, GroupThresholdAndNoExtension) {
  // Twelve files without an extension, 5 MiB in all.
  for (int i = 0; i < 12; ++i) make_sparse_file(loc / ("blob" + std::to_string(i)), i < 11 ? 436906 : 5242880 - 11 * 436906);
  // 5 MiB less one byte of text files: no item.
  for (int i = 0; i < 6; ++i) make_sparse_file(loc / ("n" + std::to_string(i) + ".TXT"), i < 5 ? 873813 : 5242879 - 5 * 873813);
  auto items = scan(loc, "Documents");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Other Files (12 .other files)");
  EXPECT_EQ(items[0].size_bytes, 5242880u);
  EXPECT_EQ(items[0].verdict, "\u26a0\ufe0f REVIEW \u2014 12 .other files");
  EXPECT_EQ(items[0].verdict_reason, "12 files of type .other. Review contents.");
}

TEST_F(LocationScan, GroupListsItsFirstFiveFilesInListingOrder) {
  for (int i = 0; i < 8; ++i) make_sparse_file(loc / ("v" + std::to_string(i) + ".mp4"), 700000 + i * 10000);
  auto items = scan(loc, "Videos");
  ASSERT_EQ(items.size(), 1u);
  // The expected list follows directory iteration order, not size, so the test reads that order
  // rather than assuming one.
  std::vector<std::string> order = quorvane::testing::listing_order(loc);
  std::vector<std::string> want;
  for (size_t i = 0; i < 5; ++i) {
    std::uint64_t size = fs::file_size(loc / order[i]);
    want.push_back(order[i] + " \u2014 " + format_size(size));
  }
  EXPECT_EQ(items[0].largest_files, want);
  EXPECT_EQ(items[0].file_count, 8u);
  // Sizes 700000 through 770000 sum to 5880000 bytes, shown as 6 MB.
  EXPECT_EQ(items[0].verdict, "\u26a0\ufe0f REVIEW \u2014 8 video files (6 MB)");
}

TEST_F(LocationScan, LargeEntriesFirstThenGroups) {
  // Exactly 1 MiB is enough to be listed alone.
  make_sparse_file(loc / "exact.iso", MiB);          // analysed alone
  make_sparse_file(loc / "under.iso", MiB - 1);      // joins the "iso" group (too small to show)
  make_sparse_file(loc / "folder" / "f.bin", 3 * MiB);
  // A folder under 1 MiB is neither listed nor added to any group.
  make_sparse_file(loc / "tiny" / "f.bin", 1000);    // a folder below 1 MiB: nothing at all
  for (int i = 0; i < 6; ++i) make_sparse_file(loc / ("d" + std::to_string(i) + ".pdf"), MiB - 1);
  auto items = scan(loc, "Documents");
  ASSERT_EQ(items.size(), 3u);
  std::vector<std::string> order = quorvane::testing::listing_order(loc);
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // Which large entry comes first depends on listing order, so either order is accepted; the group
  // must still come after both.
  bool exact_first = pos("exact.iso") < pos("folder");
  EXPECT_EQ(items[exact_first ? 0 : 1].name, "exact.iso");
  EXPECT_EQ(items[exact_first ? 1 : 0].name, "folder");
  EXPECT_EQ(items[2].name, "PDF Documents (6 .pdf files)");
  EXPECT_EQ(items[2].verdict, "\u26a0\ufe0f REVIEW \u2014 6 PDF documents");
  // Dereferenced unchecked; the size assertion above makes a missing item unlikely but would still
  // crash here.
  EXPECT_EQ(named(items, "exact.iso")->file_count, 1u);
}

TEST_F(LocationScan, DotNames) {
  for (const char* name : {".git", ".Trash-1000", ".dockerignore-data", ".hidden"})
    make_sparse_file(loc / name / "blob", 2 * MiB);
  auto names = [](const std::vector<ScanItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Under Downloads, .git and .hidden are left out while the other two dot folders are kept; under
  // Developer all four are kept.
  EXPECT_EQ(names(scan(loc, "Downloads")), (std::vector<std::string>{".Trash-1000", ".dockerignore-data"}));
  EXPECT_EQ(names(scan(loc, "Developer")),
            (std::vector<std::string>{".Trash-1000", ".dockerignore-data", ".git", ".hidden"}));
}

// Moving a link takes the link alone: it counts as its own few bytes, never
// as what it leads to, and so yields no item of its own.
TEST_F(LocationScan, ALinkCountsAsTheLinkItself) {
  make_sparse_file(t.path() / "real" / "big.bin", 30 * MiB);
  make_sparse_file(t.path() / "real-file.bin", 30 * MiB);
  fs::create_directories(loc);
  fs::create_directory_symlink(t.path() / "real", loc / "linked");
  fs::create_symlink(t.path() / "real-file.bin", loc / "linked.bin");
  // Both links lead to 30 MiB targets, yet each counts only its own small size, so nothing reaches
  // the cutoff.
  EXPECT_TRUE(scan(loc, "Downloads").empty());
  // A real 2 MiB file is then listed, showing that the scan itself still works beside the links.
  make_sparse_file(loc / "own.bin", 2 * MiB);
  auto items = scan(loc, "Downloads");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "own.bin");
}

}  // namespace
