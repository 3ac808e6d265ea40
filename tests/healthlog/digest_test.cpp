/*
 * Checks the weekly digest two ways: digest_of feeds hand-made samples straight to
 * build_weekly_digest with fixed period bounds, while the log-backed tests go through
 * get_weekly_digest, where the pinned clock sets the window. The table tests fix each sentence and
 * alert threshold; every alert needs its value strictly past its limit. They also fix the order in
 * which sentences and alerts are joined. Ties for the most common state and the heaviest app go to
 * the text seen first, and an empty state is counted like any other value.
 */
#include <gtest/gtest.h>

#include "health_fixture.h"
#include "healthlog/reports.h"

namespace quorvane::healthlog {
namespace {

constexpr std::uint64_t kEnd = kT0;
// Seven days of seconds before kEnd, the same span get_weekly_digest takes back from the clock.
constexpr std::uint64_t kStart = kT0 - 604'800;
// The full text for an Idle state with average CPU under 20. The low-CPU sentence names no app, so
// the heaviest app never changes it.
constexpr const char* kIdleLow =
    "This week, your computer spent most of its time in 'Idle' mode. CPU usage was low — your computer had plenty "
    "of breathing room.";

// Spaces the samples one minute apart from kStart, so the first sample is the oldest and the last
// the newest. The disk change is taken in that order, as last free minus first free.
WeeklyDigest digest_of(const std::vector<Sample>& samples) {
  std::vector<HealthSnapshot> snaps;
  for (std::size_t i = 0; i < samples.size(); ++i) snaps.push_back(snapshot(kStart + 60 * i, samples[i]));
  return build_weekly_digest(snaps, kStart, kEnd);
}

TEST(WeeklyDigest, NoSamplesGiveTheEmptyDigest) {
  // With no samples every number is zero, the state reads Unknown and the app None. The period
  // bounds still come from the arguments: 1713952800 is kT0 minus 604800.
  EXPECT_EQ(dump_compact(Json(digest_of({}))),
            "{\"period_start\":1713952800,\"period_end\":1714557600,\"avg_cpu_percent\":0.0,\"peak_cpu_percent\":0.0,"
            "\"avg_memory_percent\":0.0,\"peak_memory_percent\":0.0,\"disk_space_change_bytes\":0,"
            "\"most_common_state\":\"Unknown\",\"heaviest_app\":\"None\",\"heaviest_app_appearances\":0,"
            "\"total_snapshots\":0,\"alerts\":[],\"plain_english\":\"Not enough data yet. Keep Quorvane open for a few "
            "days and I'll have a full report for you.\"}");
}

TEST(WeeklyDigest, OneSample) {
  struct Case {
    const char* top;
    const char* app;
    std::uint32_t appearances;
  };
  // A top name counts only as given: 'Idle' with a capital counts once, while lowercase 'idle' and
  // the empty name are passed over, leaving None with 0 appearances.
  for (const Case& c : {Case{"Finder", "Finder", 1}, Case{"Idle", "Idle", 1}, Case{"idle", "None", 0},
                        Case{"", "None", 0}}) {
    SCOPED_TRACE(c.top);
    WeeklyDigest d = digest_of({{.cpu = 12.5, .memory = 33, .top = c.top}});
    EXPECT_EQ(d.avg_cpu_percent, 12.5);
    EXPECT_EQ(d.peak_cpu_percent, 12.5);
    EXPECT_EQ(d.avg_memory_percent, 33);
    EXPECT_EQ(d.disk_space_change_bytes, 0);
    EXPECT_EQ(d.total_snapshots, 1u);
    EXPECT_EQ(d.heaviest_app, c.app);
    EXPECT_EQ(d.heaviest_app_appearances, c.appearances);
    // The state comes from the sample's own default state, not from its top name, so it is Idle in
    // every case.
    EXPECT_EQ(d.most_common_state, "Idle");
    EXPECT_TRUE(d.alerts.empty());
    // An average CPU of 12.5 is under 20, so the text is the low-CPU sentence whichever app was
    // heaviest.
    EXPECT_EQ(d.plain_english, kIdleLow);
  }
}

TEST(WeeklyDigest, PeaksNeverGoBelowZero) {
  // Peaks start from zero and only rise, so -4 and -2 leave both peaks at 0 while the average
  // keeps the raw -4.
  WeeklyDigest d = digest_of({{.cpu = -4, .memory = -2}});
  EXPECT_EQ(d.peak_cpu_percent, 0);
  EXPECT_EQ(d.peak_memory_percent, 0);
  EXPECT_EQ(d.avg_cpu_percent, -4);
}

TEST(WeeklyDigest, SentencesAndAlertsAtTheirThresholds) {
  const std::uint64_t gb = 1'073'741'824;
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    const char* text;
  };
  // The prefix every expected text gets unless it already begins with the state sentence; all
  // samples here keep the default Idle state.
  const std::string state = "This week, your computer spent most of its time in 'Idle' mode. ";
  // Average CPU under 20 gives the low sentence, 20 to below 50 the normal one, and 50 and above
  // the hard-work one, but only above 50 adds the app alert. Averages print rounded, so 47.75 and
  // 47.5 both read 48. Average memory 75 adds the elevated sentence and 70 adds none, and a peak
  // above 90 replaces it with the peak sentence plus an alert. A 1 GB loss or gain says nothing, a
  // 5 GB loss gets a sentence, a 6 GB loss also an alert, and a gain just over 1 GB its own
  // sentence.
  const Case cases[] = {
      {"average CPU just below 20", {{.cpu = 19.9}}, kIdleLow},
      {"average CPU exactly 20", {{.cpu = 20}},
       "Average CPU was 20%, which is normal. Finder appeared most often as the heaviest app."},
      {"average CPU exactly 50: hard-work sentence, no alert", {{.cpu = 40}, {.cpu = 60}},
       "Your computer was working hard this week (avg 50% CPU). Finder was the main demand, appearing in 2 of 2 "
       "checks."},
      {"average CPU above 50", {{.cpu = 50.2}},
       "Your computer was working hard this week (avg 50% CPU). Finder was the main demand, appearing in 1 of 1 "
       "checks. \nHeads up: Finder has been keeping your computer busy"},
      {"no application named", {{.cpu = 70, .top = ""}, {.cpu = 80, .top = "idle"}},
       "Your computer was working hard this week (avg 75% CPU). None was the main demand, appearing in 0 of 2 "
       "checks. \nHeads up: None has been keeping your computer busy"},
      {"peak memory exactly 90, average above 70", {{.memory = 60}, {.memory = 90}},
       "CPU usage was low — your computer had plenty of breathing room. Memory averaged 75% — consistently elevated "
       "but manageable."},
      {"average memory exactly 70", {{.memory = 70}},
       "CPU usage was low — your computer had plenty of breathing room."},
      {"peak memory above 90", {{.memory = 90.4}},
       "CPU usage was low — your computer had plenty of breathing room. Memory hit 90% at peak — your Mac had to use "
       "disk as overflow at least once, which slows everything. \nHeads up: Memory pressure reached critical levels"},
      {"peak CPU above 95", {{.cpu = 0}, {.cpu = 95.5}},
       "Average CPU was 48%, which is normal. Finder appeared most often as the heaviest app. \nHeads up: Your CPU "
       "hit maximum capacity at least once this week"},
      {"peak CPU exactly 95", {{.cpu = 0}, {.cpu = 95}},
       "Average CPU was 48%, which is normal. Finder appeared most often as the heaviest app."},
      {"6 GB lost", {{.free = 20 * gb}, {.free = 14 * gb}},
       "CPU usage was low — your computer had plenty of breathing room. You lost 6.0 GB of free space this week. "
       "Storage is trending down. \nHeads up: Your free space decreased by 6.0 GB this week"},
      {"exactly 5 GB lost", {{.free = 20 * gb}, {.free = 15 * gb}},
       "CPU usage was low — your computer had plenty of breathing room. You lost 5.0 GB of free space this week. "
       "Storage is trending down."},
      {"exactly 1 GB lost", {{.free = 20 * gb}, {.free = 19 * gb}},
       "CPU usage was low — your computer had plenty of breathing room."},
      {"exactly 1 GB gained", {{.free = 20 * gb}, {.free = 21 * gb}},
       "CPU usage was low — your computer had plenty of breathing room."},
      {"just over 1 GB gained", {{.free = 20 * gb}, {.free = 21 * gb + 1}},
       "CPU usage was low — your computer had plenty of breathing room. You gained 1.0 GB of free space — nice work "
       "keeping things tidy."},
      {"free space all zero", {{.free = 0}, {.free = 0}},
       "CPU usage was low — your computer had plenty of breathing room."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WeeklyDigest d = digest_of(c.samples);
    std::string expected = c.text;
    // rfind at position 0 can only match at the start, so this is a starts-with check; the
    // kIdleLow case already begins with the state sentence and is left as it is.
    if (expected.rfind("This week", 0) != 0) expected = state + expected;
    EXPECT_EQ(d.plain_english, expected);
  }
}

TEST(WeeklyDigest, EveryAlertAtOnceInItsOrder) {
  const std::uint64_t gb = 1'073'741'824;
  // Free space falls from 30 GB to 10 GB, CPU peaks at 99, memory peaks at 95 and the average CPU
  // (99+80+70)/3 rounds to 83, so all four alerts fire together.
  WeeklyDigest d = digest_of({{.cpu = 99, .memory = 95, .free = 30 * gb, .top = "Xcode", .state = "Maxed"},
                              {.cpu = 80, .memory = 80, .free = 20 * gb, .top = "Xcode", .state = "Heavy"},
                              {.cpu = 70, .memory = 70, .free = 10 * gb, .top = "Safari", .state = "Heavy"}});
  EXPECT_EQ(d.most_common_state, "Heavy");
  EXPECT_EQ(d.heaviest_app, "Xcode");
  EXPECT_EQ(d.heaviest_app_appearances, 2u);
  EXPECT_EQ(d.disk_space_change_bytes, -20 * static_cast<std::int64_t>(gb));
  // Alerts keep a fixed order: disk, CPU peak, memory, then the busy app.
  EXPECT_EQ(d.alerts, (std::vector<std::string>{"Your free space decreased by 20.0 GB this week",
                                                "Your CPU hit maximum capacity at least once this week",
                                                "Memory pressure reached critical levels",
                                                "Xcode has been keeping your computer busy"}));
  // The sentences are followed by ' \nHeads up: ' and the alerts joined with '. '. Average memory
  // is above 70 here, yet only the peak sentence appears, because a peak above 90 takes its place.
  EXPECT_EQ(d.plain_english,
            "This week, your computer spent most of its time in 'Heavy' mode. Your computer was working hard this "
            "week (avg 83% CPU). Xcode was the main demand, appearing in 2 of 3 checks. Memory hit 95% at peak — "
            "your Mac had to use disk as overflow at least once, which slows everything. You lost 20.0 GB of free "
            "space this week. Storage is trending down. \nHeads up: Your free space decreased by 20.0 GB this week. "
            "Your CPU hit maximum capacity at least once this week. Memory pressure reached critical levels. Xcode "
            "has been keeping your computer busy");
}

TEST(WeeklyDigest, EqualCountsNameTheTextSeenFirst) {
  // Zoom and Light come first, and Arc and Heavy tie them at two each. The first-seen text wins
  // both counts, unlike the insights pattern, where a tie goes to the name that sorts first.
  WeeklyDigest d = digest_of({{.top = "Zoom", .state = "Light"},
                              {.top = "Arc", .state = "Heavy"},
                              {.top = "Arc", .state = "Heavy"},
                              {.top = "Zoom", .state = "Light"}});
  EXPECT_EQ(d.most_common_state, "Light");
  EXPECT_EQ(d.heaviest_app, "Zoom");
  EXPECT_EQ(d.heaviest_app_appearances, 2u);
}

TEST(WeeklyDigest, EmptyStateIsAValueOfItsOwn) {
  // Two empty states outnumber one Idle, so the empty text becomes the most common state and the
  // sentence quotes it as ''.
  WeeklyDigest d = digest_of({{.state = ""}, {.state = ""}, {.state = "Idle"}});
  EXPECT_EQ(d.most_common_state, "");
  EXPECT_EQ(d.plain_english.substr(0, 54), "This week, your computer spent most of its time in '' ");
}

using WeeklyDigestLog = HealthLogTest;

TEST_F(WeeklyDigestLog, TheWindowIsTheLastSevenDaysInclusive) {
  // Rows lie one second before the start, at the start and at the end. Only the last two fall
  // inside the inclusive window, so the disk change is 7000 - 5000 = 2000.
  insert_raw(kStart - 1, {.free = 1});
  insert_raw(kStart, {.free = 5'000});
  insert_raw(kEnd, {.free = 7'000});
  at(kEnd);
  auto d = get_weekly_digest();
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.value().period_start, kStart);
  EXPECT_EQ(d.value().period_end, kEnd);
  EXPECT_EQ(d.value().total_snapshots, 2u);
  EXPECT_EQ(d.value().disk_space_change_bytes, 2'000);
}

TEST_F(WeeklyDigestLog, AClockWithinTheFirstWeekStartsThePeriodAtTheEpoch) {
  // With the clock at 604799, a week back would fall below zero, so the start is held at 0 and the
  // sample at 0 is inside the window.
  insert_raw(0);
  at(604'799);
  auto d = get_weekly_digest().value();
  EXPECT_EQ(d.period_start, 0u);
  EXPECT_EQ(d.period_end, 604'799u);
  EXPECT_EQ(d.total_snapshots, 1u);
}

}  // namespace
}  // namespace quorvane::healthlog
