#pragma once
// A temporary home and application-data folder, a pinned clock and helpers to
// fill the health log with samples at set times.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "healthlog/db.h"
#include "healthlog/health_db.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace quorvane::healthlog {

// 2024-05-01T10:00:00Z, the start of a clock hour.
inline constexpr std::uint64_t kT0 = 1'714'557'600;
inline constexpr double kGb = 1'073'741'824.0;

struct Sample {
  double cpu = 10;
  double memory = 40;
  std::uint64_t free = 100'000'000'000;
  std::uint64_t used = 50'000'000'000;
  std::optional<double> temperature = std::nullopt;
  std::string top = "Finder";
  double top_cpu = 5;
  std::string state = "Idle";
};

inline HealthSnapshot snapshot(std::uint64_t t, const Sample& s) {
  return HealthSnapshot{t, s.cpu, s.memory, s.free, s.used, s.temperature, s.top, s.top_cpu, s.state};
}

class HealthLogTest : public ::testing::Test {
 public:
  testing::TempDir tmp;
  testing::ScopedEnv env{{{"HOME", (tmp.path() / "home").string()}, {"XDG_DATA_HOME", (tmp.path() / "data").string()}}};

  void SetUp() override {
    std::filesystem::create_directories(tmp.path() / "home");
    at(kT0);
  }
  void TearDown() override { platform::set_test_now(std::nullopt); }

  std::filesystem::path home() const { return tmp.path() / "home"; }
  std::filesystem::path db_file() const { return tmp.path() / "data" / "com.quorvane.app" / "healthlog.db"; }

  static void at(std::int64_t t) { platform::set_test_now(platform::from_unix_seconds(t)); }

  // Records through the command itself, with the clock at `t`; the clock is
  // left there.
  static void record(std::uint64_t t, const Sample& s = {}) {
    at(static_cast<std::int64_t>(t));
    Status r = record_health_snapshot(s.cpu, s.memory, s.free, s.used, s.temperature, s.top, s.top_cpu, s.state);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Runs SQL on the log directly (rows the command would never write).
  void sql(const std::string& text) {
    auto db = open_health_db();
    ASSERT_TRUE(db.ok()) << db.error();
    auto s = db.value().exec(text.c_str());
    ASSERT_TRUE(s.ok()) << s.error();
  }

  // A sample row inserted without the command (and so without its prune).
  void insert_raw(std::uint64_t t, const Sample& s = {}) {
    auto db = open_health_db();
    ASSERT_TRUE(db.ok()) << db.error();
    auto st = db.value().prepare(
        "INSERT INTO health_snapshots (timestamp, cpu_percent, memory_percent, disk_free_bytes, disk_used_bytes, "
        "temperature_celsius, top_process, top_process_cpu, overall_state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(st.ok()) << st.error();
    Statement& q = st.value();
    ASSERT_TRUE(q.bind_u64(1, t).ok());
    ASSERT_TRUE(q.bind_f64(2, s.cpu).ok());
    ASSERT_TRUE(q.bind_f64(3, s.memory).ok());
    ASSERT_TRUE(q.bind_u64(4, s.free).ok());
    ASSERT_TRUE(q.bind_u64(5, s.used).ok());
    ASSERT_TRUE(q.bind_opt_f64(6, s.temperature).ok());
    ASSERT_TRUE(q.bind_text(7, s.top).ok());
    ASSERT_TRUE(q.bind_f64(8, s.top_cpu).ok());
    ASSERT_TRUE(q.bind_text(9, s.state).ok());
    auto r = q.run();
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Puts a folder where the log's file should be.
  void block_with_folder() { std::filesystem::create_directories(db_file()); }
  // Puts a text file where the log's file should be.
  void block_with_text() { testing::write_file(db_file(), "these are not the rows you are looking for\n"); }
};

}  // namespace quorvane::healthlog
