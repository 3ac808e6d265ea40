/*
 * Tests get_predictive_insights against rows written straight into the log with the clock pinned
 * at kT0. A storage prediction compares the oldest and newest nonzero free counts of the last
 * seven days. A pattern names the top process seen most often above 50% CPU in the last 48 hours,
 * and the prediction is listed first when both appear. titles flattens each result to type, title
 * and confidence, so a whole list compares as one string.
 */
#include <gtest/gtest.h>

#include "health_fixture.h"
#include "healthlog/reports.h"

namespace quorvane::healthlog {
namespace {

constexpr std::uint64_t kGbBytes = 1'073'741'824;
constexpr std::uint64_t kWeek = 604'800;
constexpr std::uint64_t kTwoDays = 172'800;

using Insights = HealthLogTest;

std::string titles(const std::vector<PredictiveInsight>& list) {
  std::string out;
  for (const auto& i : list) out += i.insight_type + ":" + i.title + ":" + std::to_string(i.confidence) + ";";
  return out;
}

TEST_F(Insights, StoragePredictionFromTheWeeksOldestAndTheNewestSample) {
  struct Case {
    std::uint64_t oldest_gb, newest_gb;
    std::string expected;
  };
  // The weekly loss is oldest minus newest, with no scaling for the days between them. The weeks
  // are the newest free count divided by that loss and truncated: 10/1 = 10, 10/3 = 3, 12/2 = 6,
  // 1/2 = 0. Three weeks or fewer give confidence 85, six or ten give 65, twelve give no insight,
  // and no loss gives none.
  const Case cases[] = {
      {11, 10, "storage_prediction:Storage may get tight in ~10 weeks:65;"},
      {13, 10, "storage_prediction:Storage may get tight in ~3 weeks:85;"},
      {14, 12, "storage_prediction:Storage may get tight in ~6 weeks:65;"},
      {3, 1, "storage_prediction:Storage may get tight in ~0 weeks:85;"},
      {13, 12, ""},  // 12 weeks left
      {10, 10, ""},
      {10, 11, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::filesystem::remove_all(tmp.path() / "data");
    insert_raw(kT0 - 3 * 86'400, {.free = c.oldest_gb * kGbBytes});
    insert_raw(kT0 - 86'400, {.free = 0});  // zero values are passed over
    insert_raw(kT0 - 3600, {.free = c.newest_gb * kGbBytes});
    // The newest row has free 0 and is skipped, so the sample an hour earlier counts as the
    // newest.
    insert_raw(kT0, {.free = 0});
    at(kT0);
    EXPECT_EQ(titles(get_predictive_insights()), c.expected);
  }
}

TEST_F(Insights, StoragePredictionTexts) {
  // 13.5 GB to 10 GB counts as a 3.5 GB weekly loss even though only 100 seconds pass, and 10 /
  // 3.5 truncates to 2 weeks.
  insert_raw(kT0 - 100, {.free = 13 * kGbBytes + kGbBytes / 2});
  insert_raw(kT0, {.free = 10 * kGbBytes});
  at(kT0);
  auto list = get_predictive_insights();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(dump_compact(Json(list[0])),
            "{\"insight_type\":\"storage_prediction\",\"icon\":\"📉\",\"title\":\"Storage may get tight in ~2 "
            "weeks\",\"detail\":\"You're using about 3.5 GB more each week. At this rate, free space will get "
            "critically low.\",\"confidence\":85}");
}

TEST_F(Insights, TheOldestSampleIsTakenFromTheLastSevenDaysInclusive) {
  insert_raw(kT0 - kWeek - 1, {.free = 100 * kGbBytes});  // outside
  // The row exactly a week back is the oldest counted; had the 100 GB row a second earlier been
  // used, the title would not read ~10 weeks.
  insert_raw(kT0 - kWeek, {.free = 11 * kGbBytes});
  insert_raw(kT0, {.free = 10 * kGbBytes});
  at(kT0);
  EXPECT_EQ(titles(get_predictive_insights()), "storage_prediction:Storage may get tight in ~10 weeks:65;");
}

TEST_F(Insights, AllFreeSpaceZeroGivesNoPrediction) {
  for (int i = 0; i < 4; ++i) insert_raw(kT0 - 100 * i, {.free = 0});
  at(kT0);
  EXPECT_TRUE(get_predictive_insights().empty());
}

TEST_F(Insights, PatternOfTheBusiestNameInTheLastTwoDays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> counts;  // name, samples above 50 %
    std::string expected;
  };
  // A name needs four or more samples above 50 to make a pattern. When the busiest name is
  // kernel_task or empty, no pattern is given, even with a runner-up at eight. Equal counts go to
  // the name that sorts first.
  const Case cases[] = {
      {"four times", {{"Slack", 4}}, "pattern:Slack regularly uses heavy CPU:72;"},
      {"three times", {{"Slack", 3}}, ""},
      {"kernel_task first hides the rest", {{"kernel_task", 10}, {"Slack", 8}}, ""},
      {"an empty name first hides the rest", {{"", 9}, {"Slack", 8}}, ""},
      {"equal counts: the name that sorts first", {{"Zoom", 5}, {"Arc", 5}}, "pattern:Arc regularly uses heavy CPU:72;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.path() / "data");
    std::uint64_t t = kT0;
    for (const auto& [name, n] : c.counts) {
      // Each sample gets its own second, counting down from kT0, and free 0 keeps a storage
      // prediction out of the list.
      for (int i = 0; i < n; ++i) insert_raw(t--, {.free = 0, .top = name, .top_cpu = 75});
    }
    at(kT0);
    EXPECT_EQ(titles(get_predictive_insights()), c.expected);
  }
}

TEST_F(Insights, PatternCountsOnlySamplesAboveFiftyWithinTheWindow) {
  insert_raw(kT0 - kTwoDays - 1, {.free = 0, .top = "Slack", .top_cpu = 90});  // outside
  // Exactly 48 hours back is inside the window.
  insert_raw(kT0 - kTwoDays, {.free = 0, .top = "Slack", .top_cpu = 90});
  insert_raw(kT0 - 10, {.free = 0, .top = "Slack", .top_cpu = 50});  // not above 50
  insert_raw(kT0 - 5, {.free = 0, .top = "Slack", .top_cpu = 51});
  insert_raw(kT0, {.free = 0, .top = "Slack", .top_cpu = 99});
  at(kT0);
  EXPECT_TRUE(get_predictive_insights().empty());  // three counted
  insert_raw(kT0, {.free = 0, .top = "Slack", .top_cpu = 60});
  auto list = get_predictive_insights();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(dump_compact(Json(list[0])),
            "{\"insight_type\":\"pattern\",\"icon\":\"🔄\",\"title\":\"Slack regularly uses heavy CPU\",\"detail\":"
            "\"Slack has been a top CPU consumer multiple times in the last 48 hours. This is normal if you use it "
            "actively, but check if it's running in the background.\",\"confidence\":72}");
}

TEST_F(Insights, PredictionComesBeforePattern) {
  insert_raw(kT0 - 100, {.free = 13 * kGbBytes});
  // 13 GB to 10 GB gives ~3 weeks at confidence 85, and four samples at 80% CPU give the pattern
  // after it.
  for (int i = 0; i < 4; ++i) insert_raw(kT0 - i, {.free = 10 * kGbBytes, .top = "Slack", .top_cpu = 80});
  at(kT0);
  EXPECT_EQ(titles(get_predictive_insights()),
            "storage_prediction:Storage may get tight in ~3 weeks:85;pattern:Slack regularly uses heavy CPU:72;");
}

}  // namespace
}  // namespace quorvane::healthlog
