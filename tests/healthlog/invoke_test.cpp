// The health commands through quorvane-invoke, as the page reaches them.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvane::healthlog {
namespace {

using quorvane::testing::invoke;

// Runs each command through invoke with HOME and XDG_DATA_HOME inside a temporary folder and the
// clock set by QUORVANE_TEST_NOW. The log file is therefore created under the temporary data
// folder.
class HealthInvoke : public ::testing::Test {
 public:
  quorvane::testing::TempDir tmp;

  // Each call carries its own time string, so one test can record at several moments and read at a
  // later one.
  std::map<std::string, std::string> env(const std::string& now) const {
    return {{"HOME", (tmp.path() / "home").string()},
            {"XDG_DATA_HOME", (tmp.path() / "data").string()},
            {"QUORVANE_TEST_NOW", now}};
  }
  // Returns the reply as JSON text, either ok with a value or ok false with an error.
  std::string run(const std::string& command, const std::string& args, const std::string& now) const {
    return invoke(command, args, env(now)).reply();
  }
  // Only home is made; the data folder is left for the first record to create.
  void SetUp() override { std::filesystem::create_directories(tmp.path() / "home"); }
};

TEST_F(HealthInvoke, RecordedSamplesFeedEveryReport) {
  const char* ok = "{\"ok\":true,\"value\":null}";
  // Three samples 30 minutes apart, at 1714550400, 1714552200 and 1714554000, with the temperature
  // absent, given and null. Absent and null both read back as null.
  EXPECT_EQ(run("record_health_snapshot",
                R"({"cpuPercent":60,"memoryPercent":88,"diskFreeBytes":21474836480,"diskUsedBytes":100,)"
                R"("topProcess":"Xcode","topProcessCpu":80,"overallState":"Heavy"})",
                "2024-05-01T08:00:00Z"),
            ok);
  EXPECT_EQ(run("record_health_snapshot",
                R"({"cpuPercent":70,"memoryPercent":90,"diskFreeBytes":20401094656,"diskUsedBytes":100,)"
                R"("temperatureCelsius":55.5,"topProcess":"Xcode","topProcessCpu":80,"overallState":"Heavy"})",
                "2024-05-01T08:30:00Z"),
            ok);
  EXPECT_EQ(run("record_health_snapshot",
                R"({"cpuPercent":80,"memoryPercent":92,"diskFreeBytes":18253611008,"diskUsedBytes":100,)"
                R"("temperatureCelsius":null,"topProcess":"Xcode","topProcessCpu":80,"overallState":"Heavy"})",
                "2024-05-01T09:00:00Z"),
            ok);
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "data" / "com.quorvane.app" / "healthlog.db"));

  // Ten minutes after the last sample, this is 1714554600: it becomes the alert's detected_at and
  // the digest's period_end, with the start 604800 seconds earlier.
  const std::string now = "2024-05-01T09:10:00Z";
  // Two hours back covers all three samples. Hourly averages group samples by clock hour. The
  // first two share 1714550400, giving CPU (60+70)/2 = 65, memory 89 and free (21474836480 +
  // 20401094656)/2 = 20937965568; the third is alone in 1714554000.
  EXPECT_EQ(run("get_health_timeline", R"({"hours":2})", now),
            "{\"ok\":true,\"value\":{\"snapshots\":["
            "{\"timestamp\":1714550400,\"cpu_percent\":60.0,\"memory_percent\":88.0,\"disk_free_bytes\":21474836480,"
            "\"disk_used_bytes\":100,\"temperature_celsius\":null,\"top_process\":\"Xcode\",\"top_process_cpu\":80.0,"
            "\"overall_state\":\"Heavy\"},"
            "{\"timestamp\":1714552200,\"cpu_percent\":70.0,\"memory_percent\":90.0,\"disk_free_bytes\":20401094656,"
            "\"disk_used_bytes\":100,\"temperature_celsius\":55.5,\"top_process\":\"Xcode\",\"top_process_cpu\":80.0,"
            "\"overall_state\":\"Heavy\"},"
            "{\"timestamp\":1714554000,\"cpu_percent\":80.0,\"memory_percent\":92.0,\"disk_free_bytes\":18253611008,"
            "\"disk_used_bytes\":100,\"temperature_celsius\":null,\"top_process\":\"Xcode\",\"top_process_cpu\":80.0,"
            "\"overall_state\":\"Heavy\"}],"
            "\"hourly_averages\":["
            "{\"hour_timestamp\":1714550400,\"avg_cpu\":65.0,\"avg_memory\":89.0,\"avg_disk_free\":20937965568},"
            "{\"hour_timestamp\":1714554000,\"avg_cpu\":80.0,\"avg_memory\":92.0,\"avg_disk_free\":18253611008}]}}");
  // Free falls from 21474836480 to 18253611008, exactly 3 GB, which gets the loss sentence but no
  // disk alert. Peak memory 92 is above 90 and average CPU 70 is above 50, so there are two
  // alerts. The newline reaches the reply as a backslash-n escape.
  EXPECT_EQ(run("get_weekly_digest", "", now),
            "{\"ok\":true,\"value\":{\"period_start\":1713949800,\"period_end\":1714554600,\"avg_cpu_percent\":70.0,"
            "\"peak_cpu_percent\":80.0,\"avg_memory_percent\":90.0,\"peak_memory_percent\":92.0,"
            "\"disk_space_change_bytes\":-3221225472,\"most_common_state\":\"Heavy\",\"heaviest_app\":\"Xcode\","
            "\"heaviest_app_appearances\":3,\"total_snapshots\":3,\"alerts\":[\"Memory pressure reached critical "
            "levels\",\"Xcode has been keeping your computer busy\"],\"plain_english\":\"This week, your computer "
            "spent most of its time in 'Heavy' mode. Your computer was working hard this week (avg 70% CPU). Xcode "
            "was the main demand, appearing in 3 of 3 checks. Memory hit 92% at peak — your Mac had to use disk as "
            "overflow at least once, which slows everything. You lost 3.0 GB of free space this week. Storage is "
            "trending down. \\nHeads up: Memory pressure reached critical levels. Xcode has been keeping your "
            "computer busy\"}}");
  EXPECT_EQ(run("get_proactive_alerts", "", now),
            "{\"ok\":true,\"value\":[{\"alert_type\":\"memory_pressure\",\"severity\":\"warning\",\"title\":\"Memory "
            "is consistently high\",\"message\":\"Memory has averaged 90% over the last 30 minutes. Your Mac is "
            "likely swapping to disk.\",\"suggestion\":\"Close some browser tabs or apps you're not actively "
            "using.\",\"detected_at\":1714554600}]}");
  // 20 GB to 17 GB is a 3 GB weekly loss; 17 / 3 truncates to 5 weeks, which takes confidence 65.
  // Only three samples are above 50% CPU, one short of a pattern.
  EXPECT_EQ(run("get_predictive_insights", "", now),
            "{\"ok\":true,\"value\":[{\"insight_type\":\"storage_prediction\",\"icon\":\"📉\",\"title\":\"Storage "
            "may get tight in ~5 weeks\",\"detail\":\"You're using about 3.0 GB more each week. At this rate, free "
            "space will get critically low.\",\"confidence\":65}]}");
  // The same 3 GB loss is reported as the change since yesterday.
  EXPECT_EQ(run("what_changed_since_yesterday", "", now),
            "{\"ok\":true,\"value\":{\"disk_free_change_bytes\":-3221225472,\"new_large_files\":[],"
            "\"removed_files\":[],\"app_changes\":[],\"plain_english\":\"You lost 3.0 GB of free space since "
            "yesterday.\"}}");
}

TEST_F(HealthInvoke, ArgumentsAreDecodedInDeclarationOrder) {
  const std::string now = "2024-05-01T09:10:00Z";
  // Only temperatureCelsius is wrong here, a boolean, so the error names it and the f64 it
  // expected.
  EXPECT_EQ(run("record_health_snapshot",
                R"({"cpuPercent":1,"memoryPercent":2,"diskFreeBytes":3,"diskUsedBytes":4,"temperatureCelsius":true,)"
                R"("topProcess":"x","topProcessCpu":1,"overallState":"Idle"})",
                now),
            "{\"ok\":false,\"error\":\"invalid args `temperatureCelsius` for command `record_health_snapshot`: "
            "invalid type: boolean `true`, expected f64\"}");
  // This call also lacks overallState, yet the error names topProcessCpu: keys are decoded in
  // declaration order and the first failure is the one reported.
  EXPECT_EQ(run("record_health_snapshot",
                R"({"cpuPercent":1,"memoryPercent":2,"diskFreeBytes":3,"diskUsedBytes":4,"topProcess":"x",)"
                R"("topProcessCpu":true})",
                now),
            "{\"ok\":false,\"error\":\"invalid args `topProcessCpu` for command `record_health_snapshot`: invalid "
            "type: boolean `true`, expected f64\"}");
  EXPECT_EQ(run("get_health_timeline", "{}", now),
            "{\"ok\":false,\"error\":\"invalid args `hours` for command `get_health_timeline`: command "
            "get_health_timeline missing required key hours\"}");
  // Nothing was stored by the refused calls.
  EXPECT_EQ(run("get_health_timeline", R"({"hours":1000})", now),
            "{\"ok\":true,\"value\":{\"snapshots\":[],\"hourly_averages\":[]}}");
}

TEST_F(HealthInvoke, AnUnusableLogAnswersErrorsOrEmptyRecords) {
  // A folder at the log file's path makes the open fail.
  std::filesystem::create_directories(tmp.path() / "data" / "com.quorvane.app" / "healthlog.db");
  const std::string now = "2024-05-01T09:10:00Z";
  const std::string open_error = "{\"ok\":false,\"error\":\"DB open error: unable to open database file\"}";
  EXPECT_EQ(run("get_weekly_digest", "", now), open_error);
  EXPECT_EQ(run("get_health_timeline", R"({"hours":1})", now), open_error);
  // Alerts and insights answer ok with an empty list instead of passing the open error up.
  EXPECT_EQ(run("get_proactive_alerts", "", now), "{\"ok\":true,\"value\":[]}");
  EXPECT_EQ(run("get_predictive_insights", "", now), "{\"ok\":true,\"value\":[]}");
}

}  // namespace
}  // namespace quorvane::healthlog
