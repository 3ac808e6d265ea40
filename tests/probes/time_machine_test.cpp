/*
 * Checks how local snapshot listings become a TimeMachineInfo record. parse_snapshots turns
 * tmutil-style text and a given now into dated entries with ages and totals. detect_time_machine
 * runs the tool found on the fake tool path and reads the clock that set_test_now pins. The cases
 * cover bad or future stamps, short lines and the record's JSON field order.
 */
#include <gtest/gtest.h>

#include "platform/time.h"
#include "probes/probe_fixture.h"
#include "probes/time_machine.h"

namespace quorvane::probes {
namespace {

TEST(TimeMachine, SnapshotLines) {
  const auto now = *platform::parse_rfc3339("2024-01-15T08:00:00Z");
  // Lines holding TimeMachine with at least four dot-separated parts are kept even when the stamp
  // is no real or past date; such stamps keep their text, dashes turned to slashes, at age 0.
  const TimeMachineInfo info = parse_snapshots(
      "Snapshots for disk /:\r\n"
      "com.apple.TimeMachine.2024-01-15-070000.local\r\n"
      "com.apple.TimeMachine.2024-01-14-235959.local\r\n"
      "com.apple.TimeMachine.2024-01-12-120000.local\r\n"
      "com.apple.TimeMachine.2024-13-01-000000.local\r\n"  // no such month
      "com.apple.TimeMachine.2025-01-01-000000.local\r\n"  // in the future
      "com.apple.TimeMachine.2024-02-30.local\r\n"         // no such day
      "com.apple.TimeMachine.garbage\r\n"                  // not a date stamp
      "TimeMachine.only.three\r\n"                         // fewer than four parts
      "com.apple.Other.2024-01-01-000000.local\r\n",       // no TimeMachine: never listed
      now);
  std::vector<std::string> got;
  for (const auto& s : info.snapshots) got.push_back(s.date + " " + std::to_string(s.age_days));
  // Age counts from the stamp's calendar day, not elapsed time: 2024-01-14-235959 is only eight
  // hours before now, yet it is one day old.
  EXPECT_EQ(got, (std::vector<std::string>{"2024/01/15 0", "2024/01/14 1", "2024/01/12 3", "2024/13/01 0",
                                           "2025/01/01 0", "2024/02/30 0", "garbage 0"}));
  EXPECT_EQ(info.snapshot_count, 7u);
  // Of ages 0, 1 and 3, only the three-day-old snapshot counts as cleanable.
  EXPECT_EQ(info.cleanable_count, 1u);
  // Each listed snapshot is estimated at 2'000'000'000 bytes: 7 × 2'000'000'000.
  EXPECT_EQ(info.estimated_size_bytes, 14'000'000'000u);
}

TEST(TimeMachine, RecordShape) {
  const auto now = *platform::parse_rfc3339("2024-01-15T08:00:00Z");
  EXPECT_EQ(dump_compact(Json(parse_snapshots("a.b.TimeMachine.2024-01-10-123456.local\n", now))),
            "{\"snapshots\":[{\"date\":\"2024/01/10\",\"age_days\":5}],\"estimated_size_bytes\":2000000000,"
            "\"snapshot_count\":1,\"cleanable_count\":1}");
}

using TimeMachineTools = testing::FakeTools;

TEST_F(TimeMachineTools, NoTmutilIsEmpty) {
  EXPECT_EQ(dump_compact(Json(detect_time_machine())),
            "{\"snapshots\":[],\"estimated_size_bytes\":0,\"snapshot_count\":0,\"cleanable_count\":0}");
}

TEST_F(TimeMachineTools, RunsTmutil) {
  testing::write_answering_program(bin, "tmutil",
                                   {{"listlocalsnapshots /", "com.apple.TimeMachine.2024-01-10-123456.local\n"}});
  platform::set_test_now(*platform::parse_rfc3339("2024-01-13T00:00:00Z"));
  const TimeMachineInfo info = detect_time_machine();
  // The clock is unpinned before any assertion, so a failing ASSERT cannot leave later tests on
  // the fixed time.
  platform::set_test_now(std::nullopt);
  ASSERT_EQ(info.snapshots.size(), 1u);
  // Noon 2024-01-10 to midnight 2024-01-13 is under three elapsed days, but counted by calendar
  // date it is 3.
  EXPECT_EQ(info.snapshots[0].age_days, 3u);
}

}  // namespace
}  // namespace quorvane::probes
