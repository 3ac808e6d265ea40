// The storage history commands through quorvane-invoke.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvane::forecast {
namespace {

using quorvane::testing::invoke;

TEST(ForecastInvoke, TwoSnapshotsThenTheForecast) {
  quorvane::testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "home");
  // Each call gets its own clock through QUORVANE_TEST_NOW, so the stored dates follow the times
  // given here.
  auto env = [&](const std::string& now) {
    return std::map<std::string, std::string>{{"HOME", (tmp.path() / "home").string()},
                                              {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                                              {"QUORVANE_TEST_NOW", now}};
  };
  EXPECT_EQ(invoke("record_storage_snapshot",
                   R"({"usedBytes":100000000000,"freeBytes":50000000000,"totalBytes":150000000000})",
                   env("2024-05-01T10:00:00Z"))
                .reply(),
            "{\"ok\":true,\"value\":null}");
  // A quarter second is stored with three fraction digits, as .250.
  EXPECT_EQ(invoke("record_storage_snapshot",
                   R"({"usedBytes":110000000000,"freeBytes":40000000000,"totalBytes":150000000000})",
                   env("2024-05-02T10:00:00.25Z"))
                .reply(),
            "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(invoke("record_clean_action", R"({"bytesFreed":2048,"itemsCleaned":3})", env("2024-05-02T11:00:00Z"))
                .reply(),
            "{\"ok\":true,\"value\":null}");
  // 4294967296 is 2^32, one past what a u32 holds. The argument is refused by name and nothing is
  // recorded, so the count stays 3.
  EXPECT_EQ(invoke("record_clean_action", R"({"bytesFreed":2048,"itemsCleaned":4294967296})",
                   env("2024-05-02T11:00:00Z"))
                .reply(),
            "{\"ok\":false,\"error\":\"invalid args `itemsCleaned` for command `record_clean_action`: invalid value: "
            "integer `4294967296`, expected u32\"}");
  // The history lives under HOME/.quorvane, not under XDG_DATA_HOME.
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "home" / ".quorvane" / "history.db"));
  // Newest first. (110e9 − 100e9) / 2 = 5e9 a day, 40e9 free / 5e9 = 8 days, and weekly is 7 ×
  // 5e9.
  EXPECT_EQ(invoke("get_storage_forecast", "", env("2024-05-03T00:00:00Z")).reply(),
            "{\"ok\":true,\"value\":{\"history\":["
            "{\"date\":\"2024-05-02T10:00:00.250+00:00\",\"used_bytes\":110000000000,\"free_bytes\":40000000000,"
            "\"total_bytes\":150000000000},"
            "{\"date\":\"2024-05-01T10:00:00+00:00\",\"used_bytes\":100000000000,\"free_bytes\":50000000000,"
            "\"total_bytes\":150000000000}],"
            "\"days_until_full\":8,\"daily_growth_bytes\":5000000000,\"weekly_growth_bytes\":35000000000,"
            "\"total_cleaned_bytes\":2048,\"total_cleaned_count\":3}}");
}

}  // namespace
}  // namespace quorvane::forecast
