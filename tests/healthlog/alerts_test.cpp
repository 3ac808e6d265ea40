/*
 * Tests the proactive alerts drawn from health samples: memory pressure, free storage falling, and
 * an app using heavy CPU. build_proactive_alerts is fed series built here, five minutes apart and
 * ending at kT0, with the detection time passed in, so each threshold and window can be probed
 * just inside and just outside its bound. The ProactiveAlertsLog tests go through stored samples
 * and get_proactive_alerts instead, to show which samples fall in the window and that alerts are
 * computed, not saved.
 */
#include <gtest/gtest.h>

#include "health_fixture.h"
#include "healthlog/reports.h"

namespace quorvane::healthlog {
namespace {

// One GB here is 2^30 bytes.
constexpr std::uint64_t kGbBytes = 1'073'741'824;

// Samples five minutes apart, oldest first, ending at kT0.
std::vector<HealthSnapshot> series(const std::vector<Sample>& samples) {
  std::vector<HealthSnapshot> out;
  for (std::size_t i = 0; i < samples.size(); ++i)
    out.push_back(snapshot(kT0 - 300 * (samples.size() - 1 - i), samples[i]));
  return out;
}

std::vector<Sample> repeat(std::size_t n, const Sample& s) { return std::vector<Sample>(n, s); }

// Type and severity are joined so the order of several alerts can be compared in one check.
std::vector<std::string> types(const std::vector<ProactiveAlert>& alerts) {
  std::vector<std::string> out;
  for (const auto& a : alerts) out.push_back(a.alert_type + "/" + a.severity);
  return out;
}

TEST(ProactiveAlerts, FewerThanThreeSamplesGiveNone) {
  // Two samples are too few, even with memory and the top app both at 99.
  EXPECT_TRUE(build_proactive_alerts(series(repeat(2, {.memory = 99, .top = "Xcode", .top_cpu = 99})), kT0).empty());
}

TEST(ProactiveAlerts, MemoryPressureOverTheNewestSixSamples) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::optional<std::string> message;
  };
  std::vector<Sample> seven = repeat(7, {.memory = 85});
  seven.front().memory = 100;  // outside the newest six
  // An alert needs the mean of the newest six to be above 85: exactly 85 stays quiet, and a 100
  // seventh from the newest is not counted. A mean of 90.5 is shown as 90.
  const Case cases[] = {
      {"mean exactly 85", repeat(3, {.memory = 85}), std::nullopt},
      {"mean 85.1", {{.memory = 85.1}, {.memory = 85.1}, {.memory = 85.1}},
       "Memory has averaged 85% over the last 30 minutes. Your Mac is likely swapping to disk."},
      {"only the oldest of seven is high", seven, std::nullopt},
      {"mean 90.5 of six", repeat(6, {.memory = 90.5}),
       "Memory has averaged 90% over the last 30 minutes. Your Mac is likely swapping to disk."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto alerts = build_proactive_alerts(series(c.samples), kT0);
    if (!c.message) {
      EXPECT_TRUE(alerts.empty());
      continue;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(dump_compact(Json(alerts[0])),
              "{\"alert_type\":\"memory_pressure\",\"severity\":\"warning\",\"title\":\"Memory is consistently "
              "high\",\"message\":\"" + *c.message +
                  "\",\"suggestion\":\"Close some browser tabs or apps you're not actively using.\",\"detected_at\":"
                  "1714557600}");
  }
}

TEST(ProactiveAlerts, StorageDecliningNeedsSixSamplesAndMoreThanTwoGb) {
  struct Case {
    const char* what;
    std::size_t n;
    std::uint64_t start, end;
    std::optional<std::string> severity, lost;
  };
  const std::uint64_t base = 100 * kGbBytes;
  // The loss runs from the oldest to the newest free value. More than 2 GB warns, more than 5 GB
  // is urgent, and fewer than six samples give nothing however much is lost. The amount shows one
  // decimal, so 5 GB plus one byte reads 5.0.
  const Case cases[] = {
      {"five samples, 10 GB lost", 5, base, base - 10 * kGbBytes, std::nullopt, std::nullopt},
      {"exactly 2 GB lost", 6, base, base - 2 * kGbBytes, std::nullopt, std::nullopt},
      {"3 GB lost", 6, base, base - 3 * kGbBytes, "warning", "3.0"},
      {"exactly 5 GB lost", 6, base, base - 5 * kGbBytes, "warning", "5.0"},
      {"just over 5 GB lost", 6, base, base - 5 * kGbBytes - 1, "urgent", "5.0"},
      {"free space grew", 6, base - 10 * kGbBytes, base, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sample> samples = repeat(c.n, {.free = c.start});
    samples.back().free = c.end;
    auto alerts = build_proactive_alerts(series(samples), kT0);
    if (!c.severity) {
      EXPECT_TRUE(alerts.empty());
      continue;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].alert_type, "storage_declining");
    EXPECT_EQ(alerts[0].severity, *c.severity);
    EXPECT_EQ(alerts[0].title, "Storage dropping fast");
    EXPECT_EQ(alerts[0].message, "You've lost " + *c.lost + " GB of free space in the last 2 hours.");
    EXPECT_EQ(alerts[0].suggestion, "Something is writing large files. Check Downloads or a running app.");
  }
}

TEST(ProactiveAlerts, HeavyAppInMoreThanSevenOfTheNewestTwelve) {
  // The newest hot samples overwrite the end of twelve samples of a quiet app.
  auto with_hot = [](std::size_t hot, std::string name, double cpu) {
    std::vector<Sample> s = repeat(12, {.top = "Finder", .top_cpu = 10});
    for (std::size_t i = 0; i < hot; ++i) s[11 - i] = {.top = name, .top_cpu = cpu};
    return s;
  };
  auto eight = build_proactive_alerts(series(with_hot(8, "Xcode", 50.5)), kT0);
  ASSERT_EQ(eight.size(), 1u);
  EXPECT_EQ(dump_compact(Json(eight[0])),
            "{\"alert_type\":\"heavy_app\",\"severity\":\"info\",\"title\":\"Xcode is running hot\",\"message\":"
            "\"Xcode has been using heavy CPU for over an hour.\",\"suggestion\":\"If you're not actively using Xcode, "
            "consider closing it to free up resources.\",\"detected_at\":1714557600}");
  // Seven is not more than seven, and 50 is not above 50, so neither case alerts.
  EXPECT_TRUE(build_proactive_alerts(series(with_hot(7, "Xcode", 99)), kT0).empty());
  EXPECT_TRUE(build_proactive_alerts(series(with_hot(12, "Xcode", 50)), kT0).empty());
  // No name, no application to warn about.
  EXPECT_TRUE(build_proactive_alerts(series(with_hot(12, "", 99)), kT0).empty());
  // A thirteenth, older hot sample lies outside the newest twelve.
  std::vector<Sample> thirteen = with_hot(7, "Xcode", 99);
  thirteen.insert(thirteen.begin(), Sample{.top = "Xcode", .top_cpu = 99});
  EXPECT_TRUE(build_proactive_alerts(series(thirteen), kT0).empty());
}

TEST(ProactiveAlerts, AllThreeInOrderWithOneDetectionTime) {
  std::vector<Sample> samples = repeat(12, {.memory = 95, .free = 50 * kGbBytes, .top = "Xcode", .top_cpu = 90});
  samples.back().free = 40 * kGbBytes;
  // detected_at is the time passed in, 1234, not any sample's time; the 10 GB lost makes the
  // storage alert urgent.
  auto alerts = build_proactive_alerts(series(samples), 1234);
  EXPECT_EQ(types(alerts), (std::vector<std::string>{"memory_pressure/warning", "storage_declining/urgent",
                                                     "heavy_app/info"}));
  for (const auto& a : alerts) EXPECT_EQ(a.detected_at, 1234u);
}

using ProactiveAlertsLog = HealthLogTest;

TEST_F(ProactiveAlertsLog, TheWindowIsTheLastTwoHoursInclusive) {
  // The window is [now − 7200, now]: the sample at −7201 falls outside and the one at −7200
  // inside, so only two samples count until kT0 is added.
  insert_raw(kT0 - 7201, {.memory = 99});
  insert_raw(kT0 - 7200, {.memory = 99});
  insert_raw(kT0 - 60, {.memory = 99});
  at(kT0);
  EXPECT_TRUE(get_proactive_alerts().empty());  // two samples in the window
  insert_raw(kT0, {.memory = 99});
  auto alerts = get_proactive_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "Memory has averaged 99% over the last 30 minutes. Your Mac is likely swapping to disk.");
  EXPECT_EQ(alerts[0].detected_at, kT0);
}

TEST_F(ProactiveAlertsLog, NothingIsStoredInTheAlertTable) {
  for (int i = 0; i < 3; ++i) insert_raw(kT0 - i, {.memory = 99});
  at(kT0);
  ASSERT_EQ(get_proactive_alerts().size(), 1u);
  // Reading the alerts left the health_alerts table empty.
  auto db = open_health_db();
  auto st = db.value().prepare("SELECT COUNT(*) FROM health_alerts");
  EXPECT_EQ(single_u64(st.value()), 0u);
}

}  // namespace
}  // namespace quorvane::healthlog
