/*
 * Tests compute_health's score, grade and three factors over a table of drive readings, and
 * whole_percent's rounding. Each row gives total, free and cleanable bytes plus a count of Archive
 * items, and expects the factors in a fixed order: free space, cleanable share, stale items.
 */
#include <gtest/gtest.h>

#include "scanner/health_score.h"

using namespace quorvane::scanner;

namespace {

// Builds n Archive items plus one Protected item, so the count only matches if compute_health
// filters by safety. With n = 0 the vector still holds the one Protected item.
std::vector<ScanItem> archive_items(int n) {
  std::vector<ScanItem> items;
  for (int i = 0; i < n; ++i) {
    ScanItem a;
    a.safety = SafetyLevel::Archive;
    items.push_back(a);
  }
  ScanItem other;
  other.safety = SafetyLevel::Protected;  // only Archive items count
  items.push_back(other);
  return items;
}

// Band edges in the table: 590 of 10000 truncates to 5% and still reads as minimal, while 600 is
// the first 6%. 1599 is 15% and still "accumulated", while 1600 at 16% drops the score from 90 to
// 80. Five Archive items read as no stale items, and six produce the message.
TEST(HealthScore, Bands) {
  struct Case {
    std::uint64_t total, free_bytes, safe;
    int archives;
    int score;
    const char* grade;
    std::vector<std::string> factors;
  } cases[] = {
      // A drive that could not be read (total 0) is never graded healthy, and
      // no factor claims a check that did not happen.
      {0, 0, 0, 2, 60, "C", {"Free space unknown: the drive could not be read", "Cleanable share unknown: the drive could not be read", "\u2713 No stale items detected"}},
      {0, 0, 5000, 6, 50, "D", {"Free space unknown: the drive could not be read", "Cleanable share unknown: the drive could not be read", "6 items should be archived"}},
      {10000, 1900, 300, 2, 90, "A", {"Below recommended 20% free space", "\u2713 Minimal cleanable data", "\u2713 No stale items detected"}},
      {10000, 499, 0, 0, 60, "C", {"Critical: Less than 5% free space", "\u2713 Minimal cleanable data", "\u2713 No stale items detected"}},
      {10000, 500, 0, 0, 75, "B", {"Low: Less than 10% free space", "\u2713 Minimal cleanable data", "\u2713 No stale items detected"}},
      {10000, 5000, 590, 5, 100, "A+", {"\u2713 Healthy free space level", "\u2713 Minimal cleanable data", "\u2713 No stale items detected"}},
      {10000, 5000, 600, 0, 90, "A", {"\u2713 Healthy free space level", "6% cleanable data accumulated", "\u2713 No stale items detected"}},
      {10000, 5000, 1599, 0, 90, "A", {"\u2713 Healthy free space level", "15% cleanable data accumulated", "\u2713 No stale items detected"}},
      {10000, 5000, 1600, 0, 80, "B", {"\u2713 Healthy free space level", "16% of disk is cleanable data", "\u2713 No stale items detected"}},
      {10000, 300, 2000, 7, 30, "F", {"Critical: Less than 5% free space", "20% of disk is cleanable data", "7 items should be archived"}},
      {10000, 2500, 1000, 0, 90, "A", {"\u2713 Healthy free space level", "10% cleanable data accumulated", "\u2713 No stale items detected"}},
      {10000, 2500, 1000, 6, 80, "B", {"\u2713 Healthy free space level", "10% cleanable data accumulated", "6 items should be archived"}},
      {10000, 800, 1000, 6, 55, "C", {"Low: Less than 10% free space", "10% cleanable data accumulated", "6 items should be archived"}},
      {10000, 300, 1000, 6, 40, "D", {"Critical: Less than 5% free space", "10% cleanable data accumulated", "6 items should be archived"}},
      // Cleanable bytes beyond the total (the home on another drive) print as they are.
      {1000, 500, 2500, 0, 80, "B", {"\u2713 Healthy free space level", "250% of disk is cleanable data", "\u2713 No stale items detected"}},
  };
  for (const auto& c : cases) {
    HealthGrade h = compute_health(c.total, c.free_bytes, c.safe, archive_items(c.archives));
    // The streamed values name the failing row, since every row shares one loop.
    EXPECT_EQ(h.score, c.score) << c.total << " " << c.free_bytes << " " << c.safe;
    EXPECT_EQ(h.grade, c.grade) << c.score;
    EXPECT_EQ(h.factors, c.factors) << c.score;
  }
}

TEST(HealthScore, WholePercentTruncatesAndSaturates) {
  EXPECT_EQ(whole_percent(499, 10000), 4u);
  EXPECT_EQ(whole_percent(1599, 10000), 15u);
  // 100 times UINT64_MAX overflows 64 bits, and the expected result is the 32-bit maximum.
  EXPECT_EQ(whole_percent(UINT64_MAX, 1), 4294967295u);
}

}  // namespace
