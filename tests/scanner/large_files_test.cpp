/*
 * Tests large-file detection in four parts: type labels by extension, the MiB threshold with
 * saturation, and find_large_files over a temporary HOME. The last checks which folders are
 * searched and how deep, the top twenty by size with ties kept in folder order, and how access
 * ages and the JSON form come out.
 */
#include <gtest/gtest.h>

#include "scan_test_support.h"
#include "scanner/large_files.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// t is declared first because env and home both read t.path() during construction.
class LargeFiles : public ::testing::Test {
 protected:
  TempDir t;
  quorvane::testing::ScopedEnv env{{{"HOME", t.path().string()}}};
  fs::path home = t.path();
};

TEST(LargeFileType, ByExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"CLIP.MP4", "Video"},     {"notes", "Other"},          {"backup.7z", "Other"},
               {"disk.qcow2", "Virtual Machine"}, {"a.tar.gz", "Archive/Installer"}, {"x.ISO", "Archive/Installer"},
               {"song.flac", "Audio"},    {"song.aac", "Other"},       {"logo.Sketch", "Design"},
               {".mp4", "Other"},         {"movie.", "Other"}};
  // Matching ignores case ("CLIP.MP4"). A name that is only a leading dot, or that ends in a dot,
  // is Other.
  for (const auto& c : cases) EXPECT_EQ(large_file_type(c.name), c.type) << c.name;
}

TEST(LargeFileThreshold, Saturates) {
  EXPECT_EQ(min_size_bytes(0), 0u);
  EXPECT_EQ(min_size_bytes(100), 100 * MiB);
  EXPECT_EQ(min_size_bytes(17592186044415ull), 17592186044415ull * MiB);
  // 17592186044416 is 2^44, and 2^44 MiB is 2^64 bytes, one past the largest uint64. That size
  // saturates instead of wrapping.
  EXPECT_EQ(min_size_bytes(17592186044416ull), UINT64_MAX);
  EXPECT_EQ(min_size_bytes(UINT64_MAX), UINT64_MAX);
}

TEST_F(LargeFiles, ThresholdDepthAndMissingFolders) {
  make_sparse_file(home / "Downloads" / "exact.iso", 10 * MiB);
  make_sparse_file(home / "Downloads" / "under.iso", 10 * MiB - 1);
  make_sparse_file(home / "Downloads" / "1" / "2" / "3" / "4" / "five-below.mkv", 20 * MiB);
  make_sparse_file(home / "Downloads" / "1" / "2" / "3" / "4" / "5" / "six-below.mkv", 30 * MiB);
  make_sparse_file(home / "Videos" / "not-searched.mkv", 40 * MiB);  // Videos is not a searched folder
  // The threshold is inclusive, so exact.iso at 10 MiB is kept and under.iso is dropped. Four
  // folders below Downloads is searched, five is not. Results come largest first.
  auto found = find_large_files(10);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "five-below.mkv");
  EXPECT_EQ(found[0].file_type, "Video");
  EXPECT_EQ(found[0].path, (home / "Downloads" / "1" / "2" / "3" / "4" / "five-below.mkv").string());
  EXPECT_EQ(found[1].name, "exact.iso");
  EXPECT_EQ(found[1].size_bytes, 10 * MiB);
}

TEST_F(LargeFiles, TwentyLargestInFolderOrderForTies) {
  // 25 files over Desktop and Music; the five smallest drop out.
  for (int i = 0; i < 25; ++i) {
    fs::path folder = home / (i % 2 ? "Music" : "Desktop");
    // Sizes are i/2+1 MiB, so each Desktop/Music pair shares a size from 1 to 12 MiB, and f24
    // alone is 13 MiB. Dropping the five smallest (1, 1, 2, 2, 3) leaves one 3 MiB file last.
    make_sparse_file(folder / ("f" + std::to_string(i)), (i / 2 + 1) * MiB);
  }
  auto found = find_large_files(0);
  ASSERT_EQ(found.size(), 20u);
  for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].size_bytes, found[i].size_bytes);
  EXPECT_EQ(found[0].size_bytes, 13 * MiB);
  EXPECT_EQ(found[19].size_bytes, 3 * MiB);
  // Equal sizes: Desktop (searched first) before Music.
  EXPECT_EQ(found[1].name, "f22");
  EXPECT_EQ(found[2].name, "f23");
}

TEST_F(LargeFiles, AccessDays) {
  make_sparse_file(home / "Documents" / "old.psd", MiB);
  make_sparse_file(home / "Documents" / "future.psd", 2 * MiB);
  quorvane::testing::set_age_days(home / "Documents" / "old.psd", 400, 45.9);
  quorvane::testing::set_age_days(home / "Documents" / "future.psd", 1, -5);
  auto found = find_large_files(1);
  ASSERT_EQ(found.size(), 2u);
  // future.psd is larger and so listed first. Its age of -5 clamps to 0, and old.psd's 45.9
  // truncates to 45.
  EXPECT_EQ(found[0].last_accessed_days, 0u);
  EXPECT_EQ(found[1].last_accessed_days, 45u);
  EXPECT_EQ(dump_compact(Json(found[1])),
            "{\"path\":\"" + (home / "Documents" / "old.psd").string() +
                "\",\"name\":\"old.psd\",\"size_bytes\":1048576,\"last_accessed_days\":45,\"file_type\":\"Design\"}");
}

}  // namespace
