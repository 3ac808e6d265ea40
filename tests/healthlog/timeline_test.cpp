/*
 * Checks the health timeline: which logged samples fall inside a window of whole hours ending at
 * the fixture's clock, how the window start behaves near zero and on overflow, and how samples are
 * grouped into clock-hour averages. Samples go in through insert_raw and the clock is set with
 * at() before each query.
 */
#include <gtest/gtest.h>

#include "health_fixture.h"
#include "healthlog/reports.h"

namespace quorvane::healthlog {
namespace {

using Timeline = HealthLogTest;

// Reduces a timeline to its sample timestamps, in the order returned, so whole windows can be
// compared as one vector.
std::vector<std::uint64_t> times(const HealthTimeline& t) {
  std::vector<std::uint64_t> out;
  for (const auto& s : t.snapshots) out.push_back(s.timestamp);
  return out;
}

TEST_F(Timeline, WindowStartsHoursBeforeNowInclusive) {
  const std::uint64_t now = kT0 + 7200;
  // now - 3601 lies one second before the one-hour start of now - 3600, so it is the only sample
  // left out.
  for (std::uint64_t t : {now - 3601, now - 3600, now - 1, now}) insert_raw(t);
  at(now);
  EXPECT_EQ(times(get_health_timeline(1).value()), (std::vector<std::uint64_t>{now - 3600, now - 1, now}));
  // Zero hours: only this very second.
  EXPECT_EQ(times(get_health_timeline(0).value()), (std::vector<std::uint64_t>{now}));
}

TEST_F(Timeline, AWindowReachingBeforeTheEpochReturnsTheWholeLog) {
  insert_raw(0);
  insert_raw(kT0);
  at(kT0);
  // Just short of the epoch, exactly to it, past it, and hours × 3600 beyond 64 bits.
  EXPECT_EQ(times(get_health_timeline(kT0 / 3600 - 1).value()), (std::vector<std::uint64_t>{kT0}));
  // 5,124,095,576,030,432 is the smallest count whose product with 3600 passes UINT64_MAX (one
  // fewer gives 18,446,744,073,709,551,600), so it and UINT64_MAX check that an overflowing start
  // is clamped to zero and not wrapped.
  for (std::uint64_t hours : std::vector<std::uint64_t>{kT0 / 3600, kT0 / 3600 + 1, 5'124'095'576'030'432ULL, UINT64_MAX}) {
    SCOPED_TRACE(hours);
    EXPECT_EQ(times(get_health_timeline(hours).value()), (std::vector<std::uint64_t>{0, kT0}));
  }
}

TEST_F(Timeline, EmptyWindowGivesTwoEmptyLists) {
  at(kT0);
  // Both lists are serialised even when empty, so a reader always finds both keys.
  EXPECT_EQ(dump_compact(Json(get_health_timeline(24).value())), "{\"snapshots\":[],\"hourly_averages\":[]}");
}

TEST_F(Timeline, SamplesAreGroupedByClockHour) {
  // 10:59:59, 11:00:00 and 11:30:00 UTC.
  insert_raw(kT0 + 3599, {.cpu = 10, .memory = 20, .free = 1000});
  insert_raw(kT0 + 3600, {.cpu = 30, .memory = 40, .free = 10});
  insert_raw(kT0 + 5400, {.cpu = 60, .memory = 50, .free = 10});
  insert_raw(kT0 + 5401, {.cpu = 0, .memory = 0, .free = 11});
  // The clock at 11:59:59 with a two-hour window starts at 09:59:59, so all four samples are
  // inside.
  at(kT0 + 7199);
  auto t = get_health_timeline(2).value();
  ASSERT_EQ(t.hourly_averages.size(), 2u);
  const auto& a = t.hourly_averages[0];
  EXPECT_EQ(a.hour_timestamp, kT0);
  EXPECT_EQ(a.avg_cpu, 10);
  EXPECT_EQ(a.avg_disk_free, 1000u);
  const auto& b = t.hourly_averages[1];
  EXPECT_EQ(b.hour_timestamp, kT0 + 3600);
  EXPECT_EQ(b.avg_cpu, 30);
  // Memory 40, 50 and 0 average to exactly 30.
  EXPECT_DOUBLE_EQ(b.avg_memory, 30);
  // 10, 10 and 11 average to 10, rounded down.
  EXPECT_EQ(b.avg_disk_free, 10u);
}

TEST_F(Timeline, MeanOfLargeFreeByteCountsDoesNotOverflow) {
  // big is INT64_MAX; three of them summed pass 2^64, so the mean must be found without a plain
  // 64-bit sum: (3 × big − 3) / 3 = big − 1.
  const std::uint64_t big = 9'223'372'036'854'775'807ULL;
  std::vector<HealthSnapshot> samples = {snapshot(kT0, {.free = big}), snapshot(kT0 + 1, {.free = big}),
                                         snapshot(kT0 + 2, {.free = big - 3})};
  EXPECT_EQ(hourly_averages(samples).at(0).avg_disk_free, big - 1);
}

TEST_F(Timeline, SamplesOfOneSecondKeepTheirRecordingOrder) {
  // All three samples share one timestamp, so only the recording order can decide their order.
  for (const char* name : {"first", "second", "third"}) insert_raw(kT0, {.top = name});
  auto t = get_health_timeline(1).value();
  ASSERT_EQ(t.snapshots.size(), 3u);
  EXPECT_EQ(t.snapshots[0].top_process, "first");
  EXPECT_EQ(t.snapshots[2].top_process, "third");
}

}  // namespace
}  // namespace quorvane::healthlog
