/*
 * Tests the pulse probe. parse_cpu_load, parse_memory_percent and parse_uptime_seconds read
 * recorded wmic output. activity_level, pulse_sentences and diagnose turn CPU and memory
 * percentages into a level, a sentence and a slowness report, and make_pulse builds the record
 * from them. get_system_pulse and why_is_my_computer_slow are then run against fake tools, with
 * the clock pinned through platform::set_test_now.
 */
#include <gtest/gtest.h>

#include "platform/time.h"
#include "probes/pulse.h"
#include "probes/probe_fixture.h"

namespace quorvane::probes {
namespace {

using platform::parse_rfc3339;

// The load is taken from the last field of the first line that holds a positive number. Zero,
// negative, empty, non-numeric, infinite and NaN fields are passed over, and 0 is returned when no
// line qualifies.
TEST(Pulse, CpuLoadFromRecordedOutput) {
  struct Case {
    const char* name;
    const char* output;
    double cpu;
  } cases[] = {
      {"header then value, CR CR LF", "\r\r\nNode,LoadPercentage\r\r\nPC,12\r\r\n", 12},
      {"a processor at 0 is passed over", "Node,LoadPercentage\r\nPC,0\r\nPC,40\r\n", 40},
      {"the first positive load, not an average", "PC,15\r\nPC,40\r\n", 15},
      {"fraction and plus sign", "PC,+7.5\r\n", 7.5},
      {"padded field", "PC,  33  \r\n", 33},
      {"one field only", "33\r\n", 0},
      {"empty field", "PC,\r\n", 0},
      {"not a number", "PC,busy\r\nPC,inf\r\nPC,NaN\r\n", 0},
      {"negative", "PC,-5\r\n", 0},
      {"nothing printed", "", 0},
      {"last field of a wide line", "PC,9,21\r\n", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cpu_load(c.output), c.cpu);
  }
}

// Each line gives free and total in its second and third fields, and the percent is (total − free)
// / total × 100, so 4194304 free of 16777216 is 75. Free above total gives 0. A line with a total
// of 0 or an empty free field is skipped, and the next line is read.
TEST(Pulse, MemoryPercentFromRecordedOutput) {
  struct Case {
    const char* name;
    const char* output;
    double percent;
  } cases[] = {
      {"a quarter free", "\r\r\nNode,FreePhysicalMemory,TotalVisibleMemorySize\r\r\nPC,4194304,16777216\r\r\n", 75},
      {"nothing free", "PC,0,16777216\r\n", 100},
      {"more free than total", "PC,20,10\r\n", 0},
      {"a total of 0 skips the line", "PC,1,0\r\nPC,5,10\r\n", 50},
      // An unreadable free figure is no reading: it must not show memory full.
      {"empty free field", "PC,,16777216\r\n", 0},
      {"empty free field, next line read", "PC,,16777216\r\nPC,1,4\r\n", 75},
      {"two fields only", "PC,4\r\n", 0},
      {"nothing printed", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(parse_memory_percent(c.output), c.percent);
  }
}

// The boot time is local wall time followed by its offset from UTC in minutes, and the offset is
// subtracted to get UTC: 10:00 at +060 is 09:00 UTC, three hours before noon. A missing or
// unreadable offset counts as zero. A future boot or an impossible or out-of-range date gives 0,
// and after a bad line a later line is still read.
TEST(Pulse, UptimeFromTheBootTime) {
  const auto now = *parse_rfc3339("2024-01-15T12:00:00Z");
  struct Case {
    const char* name;
    const char* output;
    std::uint64_t seconds;
  } cases[] = {
      {"UTC boot three hours ago", "\r\r\nNode,LastBootUpTime\r\r\nPC,20240115090000.500000+000\r\r\n", 3 * 3600},
      {"local time one hour ahead of UTC", "PC,20240115100000.000000+060\r\n", 3 * 3600},
      {"local time five hours behind UTC", "PC,20240115040000.000000-300\r\n", 3 * 3600},
      {"two days", "PC,20240113120000.000000+000\r\n", 2 * 86400},
      {"no offset written", "PC,20240115115959\r\n", 1},
      {"unknown offset", "PC,20240115110000.000000+***\r\n", 3600},
      {"boot in the future", "PC,20240116000000.000000+000\r\n", 0},
      {"impossible date", "PC,20241315090000.000000+000\r\n", 0},
      {"a year the clock cannot hold", "PC,25260115090000.000000+000\r\n", 0},
      {"a year long before the clock", "PC,16000115090000.000000+000\r\n", 0},
      {"an unreadable year, then a real one", "PC,99991231235959.000000+000\r\nPC,20240115110000.000000+000\r\n",
       3600},
      {"header only", "Node,LastBootUpTime\r\n", 0},
      {"a message holding 20", "ERROR: code 2020\r\n", 0},
      {"nothing printed", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_uptime_seconds(c.output, now), c.seconds);
  }
}

// Idle needs CPU under 10 and memory under 50, and Light needs CPU under 30 and memory under 70.
// Heavy starts at CPU 60 and Maxed at 85. Anything else is Working, so memory alone never raises
// the level past Working (50 / 99).
TEST(Pulse, ActivityLevelBounds) {
  struct Case {
    double cpu, memory;
    const char* level;
  } cases[] = {
      {9.9, 49.9, "Idle"}, {9.9, 50, "Light"},    {29.9, 69.9, "Light"}, {29.9, 70, "Working"},
      {5, 75, "Working"},  {50, 99, "Working"},   {60, 0, "Heavy"},      {84.9, 0, "Heavy"},
      {85, 0, "Maxed"},    {100, 100, "Maxed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cpu << " / " << c.memory);
    EXPECT_EQ(activity_level(c.cpu, c.memory), c.level);
  }
}

// One sentence comes from the level and one from memory, joined by a space. Memory at 70 adds
// nothing, 75 and 85 add the elevated sentence, and just above 85 adds the very-tight one. A Heavy
// level has no sentence of its own, so 70 / 50 gives the empty string.
TEST(Pulse, SentencesFollowCpuAndMemorySeparately) {
  struct Case {
    double cpu, memory;
    const char* text;
  } cases[] = {
      {0, 0, "Your computer is basically resting right now."},
      {9.9, 69.9, "Your computer is basically resting right now."},
      {29.9, 69.9, "Light activity — everything is running smoothly."},
      // Memory raises the level to "Working": the CPU sentence says so instead of "resting" or "smoothly".
      {5, 75, "The processor is calm, but memory use keeps your computer working. Memory usage is elevated but manageable."},
      {10, 70, "The processor is calm, but memory use keeps your computer working."},
      {30, 0, "Moderate activity across multiple apps."},
      {70, 50, ""},
      {70, 85, "Memory usage is elevated but manageable."},
      {70, 85.01,
       "Memory is very tight — your Mac may start using disk as overflow, which slows everything down."},
      {85, 90,
       "Your computer is at maximum capacity right now. Memory is very tight — your Mac may start using disk as "
       "overflow, which slows everything down."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cpu << " / " << c.memory);
    EXPECT_EQ(pulse_sentences(c.cpu, c.memory), c.text);
  }
}

TEST(Pulse, Diagnosis) {
  struct Case {
    double cpu, memory;
    std::vector<std::string> reasons;
    std::vector<std::string> suggestions;
    const char* text;
  } cases[] = {
      {70, 80, {}, {}, "Your PC isn't actually slow right now. CPU and memory look normal."},
      {71, 10, {"CPU usage is at 71%"}, {"Open Task Manager and close heavy apps"},
       "Here's what's happening: CPU usage is at 71%. Suggestion: Open Task Manager and close heavy apps"},
      {0, 80.4, {"Memory is 80% full"}, {"Close browser tabs and unused applications"},
       "Here's what's happening: Memory is 80% full. Suggestion: Close browser tabs and unused applications"},
      {0, 82.6, {"Memory is 83% full"}, {"Close browser tabs and unused applications"},
       "Here's what's happening: Memory is 83% full. Suggestion: Close browser tabs and unused applications"},
      {75, 85, {"CPU usage is at 75%", "Memory is 85% full"},
       {"Open Task Manager and close heavy apps", "Close browser tabs and unused applications"},
       "Here's what's happening: CPU usage is at 75%. Memory is 85% full. Suggestion: Open Task Manager and close "
       "heavy apps. Close browser tabs and unused applications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cpu << " / " << c.memory);
    const SlownessReport r = diagnose(c.cpu, c.memory);
    EXPECT_EQ(r.is_slow, !c.reasons.empty());
    EXPECT_EQ(r.reasons, c.reasons);
    EXPECT_EQ(r.suggestions, c.suggestions);
    EXPECT_EQ(r.plain_english, c.text);
  }
}

TEST(Pulse, RecordShape) {
  // The .9 s of the time is dropped, giving 1705320000, and the temperature and fan fields are
  // written as JSON null.
  const SystemPulse p = make_pulse(12, 75, 3600, *parse_rfc3339("2024-01-15T12:00:00.9Z"));
  EXPECT_EQ(dump_compact(Json(p)),
            "{\"cpu_usage_percent\":12.0,\"cpu_temperature_celsius\":null,\"memory_pressure_percent\":75.0,"
            "\"disk_read_bytes_sec\":0,\"disk_write_bytes_sec\":0,\"top_cpu_processes\":[],\"fan_speed_rpm\":null,"
            "\"uptime_seconds\":3600,\"thermal_state\":\"Unknown\",\"overall_state\":\"Working\","
            "\"plain_english\":\"The processor is calm, but memory use keeps your computer working. Memory usage is "
            "elevated but manageable.\",\"timestamp\":1705320000}");
  // A time before 1970 gives a timestamp of 0 rather than a wrapped unsigned value.
  EXPECT_EQ(make_pulse(0, 0, 0, platform::from_unix_seconds(-5)).timestamp, 0u);
  EXPECT_EQ(dump_compact(Json(diagnose(0, 0))),
            "{\"is_slow\":false,\"reasons\":[],\"suggestions\":[],\"plain_english\":\"Your PC isn't actually slow "
            "right now. CPU and memory look normal.\"}");
}

using PulseTools = testing::FakeTools;

// Worked numbers: 1000 free of 10000 is 90 % memory, and CPU 88 makes the level Maxed. A boot at
// 10:00 UTC is 7200 s before the pinned noon. Both reasons appear because 88 > 70 and 90 > 80.
TEST_F(PulseTools, RunsTheThreeQueries) {
  testing::write_answering_program(
      bin, "wmic",
      {{"cpu get loadpercentage /format:csv", "\r\r\nNode,LoadPercentage\r\r\nPC,88\r\r\n"},
       {"OS get FreePhysicalMemory,TotalVisibleMemorySize /format:csv",
        "\r\r\nNode,FreePhysicalMemory,TotalVisibleMemorySize\r\r\nPC,1000,10000\r\r\n"},
       {"os get LastBootUpTime /format:csv", "\r\r\nNode,LastBootUpTime\r\r\nPC,20240115100000.000000+000\r\r\n"}});
  platform::set_test_now(*parse_rfc3339("2024-01-15T12:00:00Z"));
  const SystemPulse p = get_system_pulse();
  const SlownessReport r = why_is_my_computer_slow();
  // The pinned clock is shared by the whole process, so it is cleared right after the two calls
  // and before the checks, and no later test sees it.
  platform::set_test_now(std::nullopt);
  EXPECT_EQ(p.cpu_usage_percent, 88);
  EXPECT_DOUBLE_EQ(p.memory_pressure_percent, 90);
  EXPECT_EQ(p.uptime_seconds, 7200u);
  EXPECT_EQ(p.overall_state, "Maxed");
  EXPECT_EQ(p.timestamp, 1705320000u);
  EXPECT_EQ(r.reasons, (std::vector<std::string>{"CPU usage is at 88%", "Memory is 90% full"}));
}

// With no fake tool every query fails, and the pulse falls back to zeros, which read as Idle and
// not slow.
TEST_F(PulseTools, NoToolGivesTheRestingDefaults) {
  const SystemPulse p = get_system_pulse();
  EXPECT_EQ(p.cpu_usage_percent, 0);
  EXPECT_EQ(p.memory_pressure_percent, 0);
  EXPECT_EQ(p.uptime_seconds, 0u);
  EXPECT_EQ(p.overall_state, "Idle");
  EXPECT_EQ(p.plain_english, "Your computer is basically resting right now.");
  EXPECT_FALSE(why_is_my_computer_slow().is_slow);
}

}  // namespace
}  // namespace quorvane::probes
