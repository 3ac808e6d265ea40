/*
 * Tests the memory probe in three layers. parse_wmic_value and parse_heavy_processes read recorded
 * wmic and tasklist output. make_memory_info turns a total, a free figure in KB and the heavy list
 * into the record. get_memory_info runs the fake tools found on FakeTools' own PATH. The cases fix
 * the pressure bounds, the overflow handling and the top-ten ordering.
 */
#include <gtest/gtest.h>

#include "probes/memory.h"
#include "probes/probe_fixture.h"

namespace quorvane::probes {
namespace {

// The value comes from the second field of the last line whose value is non-zero. Lines with one
// field, a zero, or a number too large for 64 bits give nothing.
TEST(Memory, WmicValue) {
  struct Case {
    const char* name;
    const char* output;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"header then value, CR CR LF", "\r\r\nNode,TotalPhysicalMemory\r\r\nPC,17179869184\r\r\n", 17179869184ull},
      {"the last non-zero value", "PC,10\r\nPC,20\r\n", 20},
      {"a 0 keeps the value", "PC,10\r\nPC,0\r\n", 10},
      {"only 0", "PC,0\r\n", std::nullopt},
      {"one field", "17179869184\r\n", std::nullopt},
      {"too large", "PC,99999999999999999999\r\n", std::nullopt},
      {"nothing printed", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_wmic_value(c.output), c.value);
  }
}

TEST(Memory, TotalsAndPressure) {
  // kTotal is in bytes while free_kb is in KB, so each free figure is multiplied by 1024 before
  // the two are compared.
  constexpr std::uint64_t kTotal = 1'000'000 * 1024;  // a total of 1,000,000 KB
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> free_kb;
    std::uint64_t used, free;
    const char* pressure;
  } cases[] = {
      {"nothing read", std::nullopt, std::nullopt, 0, 0, "Unknown"},
      {"no total, free read", std::nullopt, 1000, 0, 1024000, "Unknown"},
      // A failed free query says nothing about use: not "Critical".
      {"total, no free", kTotal, std::nullopt, 0, 0, "Unknown"},
      {"free above total", kTotal, 2'000'000, 0, 2'000'000ull * 1024, "Normal"},
      {"exactly 90 % used", kTotal, 100'000, kTotal - 100'000 * 1024, 100'000 * 1024, "Warning"},
      {"90.01 % used", kTotal, 99'900, kTotal - 99'900 * 1024, 99'900 * 1024, "Critical"},
      {"exactly 75 % used", kTotal, 250'000, kTotal - 250'000 * 1024, 250'000 * 1024, "Normal"},
      {"75.01 % used", kTotal, 249'900, kTotal - 249'900 * 1024, 249'900 * 1024, "Warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly 75 % used stays Normal and exactly 90 % stays Warning. Free above total holds used
    // at 0. Without both readings the pressure is Unknown and used stays 0, but a free reading
    // alone is still reported.
    const MemoryInfo m = make_memory_info(c.total, c.free_kb, {});
    EXPECT_EQ(m.total_bytes, c.total.value_or(0));
    EXPECT_EQ(m.used_bytes, c.used);
    EXPECT_EQ(m.free_bytes, c.free);
    EXPECT_EQ(m.pressure, c.pressure);
  }
}

TEST(Memory, HeavyProcessesFromTasklist) {
  // Only rows with five fields and more than 50,000 KB are kept. small.exe at exactly 50,000 K
  // drops out, as do short.exe with four fields and huge.exe, too large to hold. A comma, a dot or
  // a space is each read as a thousands separator.
  const auto heavy = parse_heavy_processes(
      "\"chrome.exe\",\"1234\",\"Console\",\"1\",\"123,456 K\"\r\n"
      "\"dots.exe\",\"7\",\"Console\",\"1\",\"123.456 K\"\r\n"
      "\"spaced.exe\",\"8\",\"Console\",\"1\",\"123 456 K\"\r\n"
      "\"small.exe\",\"9\",\"Console\",\"1\",\"50,000 K\"\r\n"
      "\"just.exe\",\"10\",\"Console\",\"1\",\"50,001 K\"\r\n"
      "\"odd pid.exe\",\"n/a\",\"Services\",\"0\",\"1,000,000 K\"\r\n"
      "\"short.exe\",\"11\",\"Console\",\"99,999 K\"\r\n"
      "\"huge.exe\",\"12\",\"Console\",\"1\",\"99999999999999999999 K\"\r\n"
      "\r\n");
  ASSERT_EQ(heavy.size(), 5u);
  EXPECT_EQ(heavy[0].name, "chrome.exe");
  EXPECT_EQ(heavy[0].pid, 1234u);
  EXPECT_EQ(heavy[0].memory_bytes, 123456ull * 1024);
  EXPECT_EQ(heavy[1].memory_bytes, 123456ull * 1024);
  EXPECT_EQ(heavy[2].memory_bytes, 123456ull * 1024);
  EXPECT_EQ(heavy[3].name, "just.exe");
  // 50,001 KB times 1024 gives 51,201,024 bytes.
  EXPECT_EQ(heavy[3].memory_bytes, 51'201'024u);
  EXPECT_EQ(heavy[4].name, "odd pid.exe");
  // A pid that is not a number becomes 0, and the row is kept.
  EXPECT_EQ(heavy[4].pid, 0u);
}

TEST(Memory, TopTenLargestFirstStable) {
  std::vector<ProcessMemory> heavy;
  // Every third process (i = 0, 3, ... 24, nine in all) gets 1500 and the rest 1000, so the tenth
  // place must go to the first of the equal smaller ones.
  for (int i = 0; i < 25; ++i) heavy.push_back({"p" + std::to_string(i), 1000u + (i % 3 == 0 ? 500u : 0u), 0});
  const MemoryInfo m = make_memory_info(std::nullopt, std::nullopt, heavy);
  ASSERT_EQ(m.top_consumers.size(), 10u);
  // The nine larger ones (0, 3, ... 24) in tasklist's order, then the first smaller one.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.top_consumers[i].name, "p" + std::to_string(i * 3));
  EXPECT_EQ(m.top_consumers[9].name, "p1");
}

using MemoryTools = testing::FakeTools;

// Worked numbers: 4194304 KB free is 4294967296 bytes, which leaves 12884901888 used of
// 17179869184. That is exactly 75 %, so the pressure is Normal. 812,300 K is 831795200 bytes.
TEST_F(MemoryTools, RunsBothQueriesAndTasklist) {
  testing::write_answering_program(
      bin, "wmic",
      {{"ComputerSystem get TotalPhysicalMemory /format:csv",
        "\r\r\nNode,TotalPhysicalMemory\r\r\nPC,17179869184\r\r\n"},
       {"OS get FreePhysicalMemory /format:csv", "\r\r\nNode,FreePhysicalMemory\r\r\nPC,4194304\r\r\n"}});
  testing::write_answering_program(bin, "tasklist",
                                   {{"/FO CSV /NH", "\"Code.exe\",\"42\",\"Console\",\"1\",\"812,300 K\"\r\n"}});
  EXPECT_EQ(dump_compact(Json(get_memory_info())),
            "{\"total_bytes\":17179869184,\"used_bytes\":12884901888,\"free_bytes\":4294967296,"
            "\"pressure\":\"Normal\",\"top_consumers\":[{\"name\":\"Code.exe\",\"memory_bytes\":831795200,"
            "\"pid\":42}]}");
}

TEST_F(MemoryTools, NoToolsGiveZeros) {
  EXPECT_EQ(dump_compact(Json(get_memory_info())),
            "{\"total_bytes\":0,\"used_bytes\":0,\"free_bytes\":0,\"pressure\":\"Unknown\",\"top_consumers\":[]}");
}

}  // namespace
}  // namespace quorvane::probes
