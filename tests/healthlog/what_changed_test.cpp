/*
 * Checks the day-over-day summary: the sentence built from a change in free bytes and a list of
 * new large files, and what_changed_since_yesterday, which measures that change from the logged
 * samples and looks for new large files in the home's Downloads, Desktop and Documents. File ages
 * come from real birth times, so those tests make files now and move the test clock relative to
 * the real one, and skip where the file system keeps no birth time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "health_fixture.h"
#include "healthlog/reports.h"
#include "platform/walk.h"

namespace quorvane::healthlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one entry per size, all with the same name and a path under /x/, so only the sizes and
// the first name shape the sentence.
std::vector<FileEntry> files_of(std::initializer_list<std::uint64_t> sizes, const char* first_name = "big.iso") {
  std::vector<FileEntry> out;
  for (std::uint64_t s : sizes) out.push_back(FileEntry{"/x/" + std::string(first_name), first_name, s});
  return out;
}

TEST(WhatChangedText, DiskSentenceByChange) {
  struct Case {
    std::int64_t change;
    const char* text;
  };
  // Byte counts are shown in binary units: 100,000,000 is 95.4 MB and is shown as 95 MB,
  // 200,000,000 is 0.19 GB and is shown as 0.2 GB, and 7,516,192,768 is exactly 7 GiB. Only the
  // gain shown in GB ends with " Nice.", and a change of one byte is still reported as a gain, not
  // as no change.
  const Case cases[] = {
      {0, "Your storage hasn't changed noticeably in the last 24 hours."},
      {100'000'000, "You gained 95 MB of free space since yesterday."},
      {200'000'000, "You gained 0.2 GB of free space since yesterday. Nice."},
      {-100'000'000, "You used 95 MB more storage since yesterday."},
      {-200'000'000, "You lost 0.2 GB of free space since yesterday."},
      {-7'516'192'768, "You lost 7.0 GB of free space since yesterday."},
      {1, "You gained 0 MB of free space since yesterday."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    EXPECT_EQ(what_changed_text(c.change, {}), c.text);
  }
}

TEST(WhatChangedText, FilesSentence) {
  const std::string unchanged = "Your storage hasn't changed noticeably in the last 24 hours. ";
  // 60,000,000 bytes is 57.2 MB, shown as 57 MB.
  EXPECT_EQ(what_changed_text(0, files_of({60'000'000})),
            unchanged + "1 large file appeared (57 MB). Biggest: big.iso.");
  // The two sizes add up to exactly 1,073,741,824 bytes, the largest total still shown in MB; one
  // byte more switches to the GB wording, which also adds "in the last 24 hours".
  EXPECT_EQ(what_changed_text(0, files_of({1'000'000'000, 73'741'824})),
            unchanged + "2 large files appeared (1024 MB). Biggest: big.iso.");
  EXPECT_EQ(what_changed_text(0, files_of({1'000'000'000, 73'741'825})),
            unchanged + "2 large files appeared in the last 24 hours (1.0 GB total). Biggest: big.iso.");
  // A name holding a placeholder is written as it is.
  EXPECT_EQ(what_changed_text(0, files_of({60'000'000}, "{}.iso")),
            unchanged + "1 large file appeared (57 MB). Biggest: {}.iso.");
}

class WhatChanged : public HealthLogTest {
 public:
  // Makes the three folders the summary looks in, so each test only adds or removes what it is
  // about.
  void SetUp() override {
    HealthLogTest::SetUp();
    for (const char* d : {"Downloads", "Desktop", "Documents"}) fs::create_directories(home() / d);
  }
  // Birth times cannot be set: the files are made now and the clock is moved.
  static bool has_birth_time(const fs::path& p) {
    // A file counts as having a birth time only when its metadata, read without following links,
    // carries a creation time.
    auto m = platform::read_metadata(p, false);
    return m && m->created;
  }
  static void clock_from_real(std::chrono::seconds offset) {
    // The files' birth times are real, so the test clock is set as an offset from the real clock
    // and not from kT0.
    platform::set_test_now(std::chrono::system_clock::now() + offset);
  }
};

TEST_F(WhatChanged, EmptyLogMeansNoChange) {
  at(kT0);
  auto w = what_changed_since_yesterday();
  // With no samples the change is zero, every list is empty and only the no-change sentence is
  // given.
  EXPECT_EQ(dump_compact(Json(w)),
            "{\"disk_free_change_bytes\":0,\"new_large_files\":[],\"removed_files\":[],\"app_changes\":[],"
            "\"plain_english\":\"Your storage hasn't changed noticeably in the last 24 hours.\"}");
}

TEST_F(WhatChanged, ChangeRunsFromTheFirstSampleOfTheDayToTheNewest) {
  // This sample is one second older than a day, so it falls outside; the next one, exactly a day
  // old, is the first inside.
  insert_raw(kT0 - 86'401, {.free = 1});
  insert_raw(kT0 - 86'400, {.free = 1'000'000'000});
  insert_raw(kT0 - 10, {.free = 5});
  insert_raw(kT0, {.free = 1'200'000'000});
  at(kT0);
  auto w = what_changed_since_yesterday();
  // Only the first sample in the day and the newest count: 1,200,000,000 − 1,000,000,000; the
  // sample of 5 bytes in between plays no part.
  EXPECT_EQ(w.disk_free_change_bytes, 200'000'000);
  EXPECT_EQ(w.plain_english, "You gained 0.2 GB of free space since yesterday. Nice.");
}

TEST_F(WhatChanged, NoSampleInTheLastDayMeansNoChange) {
  insert_raw(kT0 - 3 * 86'400, {.free = 500'000'000'000});
  at(kT0);
  auto w = what_changed_since_yesterday();
  EXPECT_EQ(w.disk_free_change_bytes, 0);
  EXPECT_EQ(w.plain_english, "Your storage hasn't changed noticeably in the last 24 hours.");
}

TEST_F(WhatChanged, NewLargeFilesAreRegularFilesCreatedInTheLastDay) {
  // One byte over 50,000,000 counts as large; exact.bin at 50,000,000 does not.
  testing::make_sparse_file(home() / "Downloads" / "installer.dmg", 50'000'001);
  if (!has_birth_time(home() / "Downloads" / "installer.dmg")) GTEST_SKIP() << "no birth times on this file system";
  testing::make_sparse_file(home() / "Downloads" / "exact.bin", 50'000'000);
  // Only files directly in the three folders are looked at, so this larger file in a subfolder is
  // not listed; neither is the link on the Desktop nor the file outside the home it points to.
  testing::make_sparse_file(home() / "Downloads" / "nested" / "deep.iso", 900'000'000);
  testing::make_sparse_file(home() / "Documents" / "movie.mkv", 2'000'000'000);
  testing::make_sparse_file(tmp.path() / "elsewhere.iso", 800'000'000);
  fs::create_symlink(tmp.path() / "elsewhere.iso", home() / "Desktop" / "link.iso");

  clock_from_real(1h);
  auto w = what_changed_since_yesterday();
  ASSERT_EQ(w.new_large_files.size(), 2u);
  EXPECT_EQ(w.new_large_files[0].path, (home() / "Documents" / "movie.mkv").string());
  EXPECT_EQ(w.new_large_files[0].name, "movie.mkv");
  EXPECT_EQ(w.new_large_files[0].size_bytes, 2'000'000'000u);
  EXPECT_EQ(w.new_large_files[1].name, "installer.dmg");
  // The list is largest first, and 2,000,000,000 + 50,000,001 bytes is 1.91 GiB, shown as 1.9 GB.
  EXPECT_EQ(w.plain_english,
            "Your storage hasn't changed noticeably in the last 24 hours. 2 large files appeared in the last 24 hours "
            "(1.9 GB total). Biggest: movie.mkv.");

  // A day and a bit later the same files are no longer new.
  clock_from_real(24h + 1min);
  // The files are now a day and a minute old, past the 24-hour window.
  EXPECT_TRUE(what_changed_since_yesterday().new_large_files.empty());
}

TEST_F(WhatChanged, ChangingAnOldFileDoesNotMakeItNew) {
  const fs::path f = home() / "Desktop" / "old.iso";
  testing::make_sparse_file(f, 60'000'000);
  if (!has_birth_time(f)) GTEST_SKIP() << "no birth times on this file system";
  // Two days on, the file is written "today".
  const auto later = std::chrono::system_clock::now() + 48h;
  platform::set_test_now(later);
  struct timespec times[2];
  // Both the access and the modification time are set to an hour before the test clock, while the
  // birth time stays two days back.
  times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(later - 1h);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_TRUE(what_changed_since_yesterday().new_large_files.empty());
}

TEST_F(WhatChanged, KeepsTheTenLargestInFoundOrderForEqualSizes) {
  // Downloads is looked at before Desktop, Desktop before Documents.
  testing::make_sparse_file(home() / "Documents" / "doc-a.bin", 70'000'000);
  testing::make_sparse_file(home() / "Desktop" / "desk-a.bin", 70'000'000);
  testing::make_sparse_file(home() / "Downloads" / "down-a.bin", 70'000'000);
  if (!has_birth_time(home() / "Downloads" / "down-a.bin")) GTEST_SKIP() << "no birth times on this file system";
  // small-0 to small-8 are 60,000,000 to 60,000,008 bytes, so the three 70,000,000-byte files and
  // small-8 down to small-2 make the ten kept.
  for (int i = 0; i < 9; ++i)
    testing::make_sparse_file(home() / "Documents" / ("small-" + std::to_string(i)), 60'000'000 + i);
  clock_from_real(1h);
  auto w = what_changed_since_yesterday();
  ASSERT_EQ(w.new_large_files.size(), 10u);
  EXPECT_EQ(w.new_large_files[0].name, "down-a.bin");
  EXPECT_EQ(w.new_large_files[1].name, "desk-a.bin");
  EXPECT_EQ(w.new_large_files[2].name, "doc-a.bin");
  EXPECT_EQ(w.new_large_files[3].name, "small-8");
  EXPECT_EQ(w.new_large_files[9].name, "small-2");
  // 3 × 70,000,000 + 60,000,002..60,000,008 = 630,000,035 bytes.
  EXPECT_EQ(w.plain_english,
            "Your storage hasn't changed noticeably in the last 24 hours. 10 large files appeared (601 MB). "
            "Biggest: down-a.bin.");
}

TEST_F(WhatChanged, MissingFoldersAreSkipped) {
  fs::remove_all(home() / "Downloads");
  fs::remove_all(home() / "Desktop");
  // A regular file stands where the Desktop folder was, so one folder is missing and another is
  // not a folder, and neither gives an error.
  testing::write_file(home() / "Desktop", "a file where a folder should be");
  at(kT0);
  EXPECT_TRUE(what_changed_since_yesterday().new_large_files.empty());
}

}  // namespace
}  // namespace quorvane::healthlog
