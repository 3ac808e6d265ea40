/*
 * Drives the health log's SQLite file through the commands and through raw SQL on the same file.
 * It covers what the first record creates and the file's permissions and exact schema. It checks
 * that record prunes old rows and reads never do, and that out-of-range values are refused while
 * ill-typed rows are skipped. It also pins what each command answers when the file or its folder
 * is unusable. stored_timestamps reopens the log after each action, so every check sees what
 * reached the file, in insert order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <vector>

#include "health_fixture.h"
#include "healthlog/reports.h"

namespace quorvane::healthlog {
namespace {

using sqlite::Step;

// Reopens the log and returns every stored timestamp in id order, which is insert order. The prune
// and failure tests compare this list to the rows they expect to survive.
std::vector<std::uint64_t> stored_timestamps() {
  auto db = open_health_db();
  EXPECT_TRUE(db.ok());
  std::vector<std::uint64_t> out;
  auto st = db.value().prepare("SELECT timestamp FROM health_snapshots ORDER BY id");
  while (st.value().step() == Step::Row) out.push_back(*st.value().column_u64(0));
  return out;
}

using HealthDb = HealthLogTest;

TEST_F(HealthDb, FirstRecordingCreatesFolderFileTablesAndIndexes) {
  // The data folder must not exist yet, so the record below is what creates it.
  ASSERT_FALSE(std::filesystem::exists(db_file().parent_path()));
  record(kT0, {.top = ""});
  ASSERT_TRUE(std::filesystem::is_regular_file(db_file()));

  auto db = open_health_db();
  ASSERT_TRUE(db.ok());
  // Names starting with sqlite_ are SQLite's own objects and are left out; ordering by name puts
  // both tables before both indexes.
  auto st = db.value().prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> objects;
  while (st.value().step() == Step::Row) objects.push_back(*st.value().column_text(0) + " " + *st.value().column_text(1));
  EXPECT_EQ(objects, (std::vector<std::string>{"table health_alerts", "table health_snapshots", "index idx_alerts_ts",
                                               "index idx_health_ts"}));

  // The first row has id 1; no temperature is NULL and an empty name is an empty text.
  auto row = db.value().prepare(
      "SELECT id, temperature_celsius IS NULL, top_process IS NULL, top_process FROM health_snapshots");
  ASSERT_EQ(row.value().step(), Step::Row);
  EXPECT_EQ(row.value().column_u64(0), 1u);
  EXPECT_EQ(row.value().column_u64(1), 1u);
  EXPECT_EQ(row.value().column_u64(2), 0u);
  EXPECT_EQ(row.value().column_text(3), "");
}

// The log tells how the computer was used: made as vault.db is, the file
// 0600 in a 0700 folder whatever the umask, an older one that was open to
// others closed, and a link at its name refused.
TEST_F(HealthDb, TheLogAndItsFolderArePrivateToTheUser) {
  // With umask 022, a file created with default modes would be 0644 and a folder 0755, so the 0600
  // and 0700 checks show the command sets the modes itself.
  const mode_t old_umask = ::umask(022);
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st{};
    // lstat reports a link itself rather than its target, and a failed call yields 07777 so the
    // mode checks fail.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "made open by an older version" : "made now");
    std::filesystem::remove_all(db_file().parent_path());
    // An older log is faked as an empty file left at 0644 in a 0755 folder; recording must tighten
    // both.
    if (older) {
      testing::write_file(db_file(), "");
      ::chmod(db_file().c_str(), 0644);
      ::chmod(db_file().parent_path().c_str(), 0755);
    }
    ASSERT_TRUE(record_health_snapshot(1, 2, 3, 4, std::nullopt, "x", 0, "Idle").ok());
    EXPECT_EQ(mode_of(db_file()), 0600u);
    EXPECT_EQ(mode_of(db_file().parent_path()), 0700u);
  }
  std::filesystem::remove(db_file());
  testing::write_file(tmp.path() / "elsewhere.db", "");
  // A symbolic link at the log's name, pointing at a file elsewhere, must make the open fail with
  // the text below.
  std::filesystem::create_symlink(tmp.path() / "elsewhere.db", db_file());
  Status r = record_health_snapshot(1, 2, 3, 4, std::nullopt, "x", 0, "Idle");
  EXPECT_EQ(r.ok() ? "" : r.error(),
            "DB open error: Refusing data file " + db_file().string() + ": it is a symbolic link");
  // The target keeps size 0, so nothing was written through the link.
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / "elsewhere.db"), 0u);
  ::umask(old_umask);
}

TEST_F(HealthDb, SnapshotSchemaIsWrittenColumnByColumn) {
  record(kT0);
  auto db = open_health_db();
  auto st = db.value().prepare("SELECT sql FROM sqlite_master WHERE name = 'health_snapshots'");
  ASSERT_EQ(st.value().step(), Step::Row);
  // The stored table text is compared exactly, so any change to a column's name, type, nullability
  // or order fails here.
  EXPECT_EQ(*st.value().column_text(0),
            "CREATE TABLE health_snapshots (\n"
            "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "    timestamp INTEGER NOT NULL,\n"
            "    cpu_percent REAL NOT NULL,\n"
            "    memory_percent REAL NOT NULL,\n"
            "    disk_free_bytes INTEGER NOT NULL,\n"
            "    disk_used_bytes INTEGER NOT NULL,\n"
            "    temperature_celsius REAL,\n"
            "    top_process TEXT NOT NULL,\n"
            "    top_process_cpu REAL NOT NULL,\n"
            "    overall_state TEXT NOT NULL\n"
            ")");
}

TEST_F(HealthDb, PruneKeepsTheSampleAtTheBoundaryAndDropsOneSecondOlder) {
  const std::uint64_t now = kT0 + 40 * 86'400;
  // record deletes rows older than now - kRetentionSeconds after inserting. The row exactly at the
  // boundary stays, and the one a second older goes.
  const std::uint64_t boundary = now - kRetentionSeconds;
  insert_raw(boundary - 1);
  insert_raw(boundary);
  insert_raw(boundary + 1);
  record(now);
  EXPECT_EQ(stored_timestamps(), (std::vector<std::uint64_t>{boundary, boundary + 1, now}));
}

TEST_F(HealthDb, ReadingNeverPrunes) {
  // An old row survives a digest and a timeline read, since only record prunes.
  insert_raw(kT0 - 90 * 86'400);
  at(kT0);
  ASSERT_TRUE(get_weekly_digest().ok());
  ASSERT_TRUE(get_health_timeline(10'000).ok());
  EXPECT_EQ(stored_timestamps().size(), 1u);
}

TEST_F(HealthDb, ClockBefore1970StoresZeroAndPrunesNothing) {
  // A clock 5 seconds before 1970 and one 400 days before it both store timestamp 0, and neither
  // record prunes the other's row.
  for (std::int64_t t : {-5LL, -86'400LL * 400}) {
    at(t);
    Status r = record_health_snapshot(1, 2, 3, 4, std::nullopt, "x", 0, "Idle");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_EQ(stored_timestamps(), (std::vector<std::uint64_t>{0, 0}));
}

TEST_F(HealthDb, TemperatureReadsBackAbsentOrAsGiven) {
  record(kT0, {.temperature = std::nullopt});
  record(kT0 + 1, {.temperature = 61.5});
  // One hour back from kT0 + 1 covers both rows; the row recorded without a temperature reads back
  // as nullopt.
  auto t = get_health_timeline(1);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.value().snapshots.size(), 2u);
  EXPECT_EQ(t.value().snapshots[0].temperature_celsius, std::nullopt);
  EXPECT_EQ(t.value().snapshots[1].temperature_celsius, 61.5);
}

TEST_F(HealthDb, UnsignedValuesAbovei64MaxAreRefusedAndNothingIsStored) {
  struct Case {
    std::uint64_t free, used;
    const char* text;
  };
  // Free and used counts are unsigned, but the column holds a signed 64-bit integer. One above the
  // largest signed value, and the largest unsigned value, are both refused before anything is
  // written.
  const Case cases[] = {
      {9'223'372'036'854'775'808ULL, 1,
       "Insert error: value 9223372036854775808 is out of range for a database integer (at most 9223372036854775807)"},
      {1, 18'446'744'073'709'551'615ULL,
       "Insert error: value 18446744073709551615 is out of range for a database integer (at most "
       "9223372036854775807)"},
  };
  for (const auto& c : cases) {
    Status r = record_health_snapshot(1, 2, c.free, c.used, std::nullopt, "x", 0, "Idle");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_TRUE(stored_timestamps().empty());
  // The largest value that fits is stored and read back unchanged.
  record(kT0, {.free = 9'223'372'036'854'775'807ULL});
  // Hours 0 still returns the row, because the clock stands at kT0, the row's own timestamp.
  EXPECT_EQ(get_health_timeline(0).value().snapshots.at(0).disk_free_bytes, 9'223'372'036'854'775'807ULL);
}

TEST_F(HealthDb, RowsBreakingAColumnRuleAreLeftOut) {
  insert_raw(kT0 - 10, {.top = "good-before"});
  // Six rows each break one column rule: a negative free count, a text temperature, a top name
  // cast from bytes, a blob top name, a text CPU and a real free count. They sit at kT0 - 9 to kT0
  // - 4, between the two good rows, and the timeline skips them without an error.
  sql("INSERT INTO health_snapshots (timestamp, cpu_percent, memory_percent, disk_free_bytes, disk_used_bytes, "
      "temperature_celsius, top_process, top_process_cpu, overall_state) VALUES "
      "(1714557591, 1, 2, -1, 4, NULL, 'negative free', 0, 'Idle'),"
      "(1714557592, 1, 2, 3, 4, 'hot', 'text temperature', 0, 'Idle'),"
      "(1714557593, 1, 2, 3, 4, NULL, CAST(x'ff41' AS TEXT), 0, 'Idle'),"
      "(1714557594, 1, 2, 3, 4, NULL, x'41', 0, 'Idle'),"
      "(1714557595, 'busy', 2, 3, 4, NULL, 'text cpu', 0, 'Idle'),"
      "(1714557596, 1, 2, 3.5, 4, NULL, 'real free', 0, 'Idle')");
  insert_raw(kT0, {.top = "good-after"});
  auto t = get_health_timeline(1);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.value().snapshots.size(), 2u);
  EXPECT_EQ(t.value().snapshots[0].top_process, "good-before");
  EXPECT_EQ(t.value().snapshots[1].top_process, "good-after");
}

// Every command that reaches the log, against each kind of broken file.
TEST_F(HealthDb, DatabaseFaultsGiveTheirTexts) {
  struct Case {
    const char* what;
    // make receives the fixture, so each case can reach db_file and the blocking helpers.
    std::function<void(HealthDb&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"a folder in place of the file", [](HealthDb& t) { t.block_with_folder(); },
       "DB open error: unable to open database file"},
      {"a text file in place of the file", [](HealthDb& t) { t.block_with_text(); },
       "DB init error: file is not a database"},
      {"a file in place of the folder",
       [](HealthDb& t) { testing::write_file(t.db_file().parent_path(), "not a folder"); },
       "DB open error: unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the data folder so each case starts from nothing but its own break.
    std::filesystem::remove_all(tmp.path() / "data");
    c.make(*this);
    // Record, timeline and digest all pass the same open or init error up. Alerts, insights and
    // what_changed_since_yesterday answer empty or with their not-enough-history default instead.
    Status r = record_health_snapshot(1, 2, 3, 4, std::nullopt, "x", 0, "Idle");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
    auto timeline = get_health_timeline(24);
    ASSERT_FALSE(timeline.ok());
    EXPECT_EQ(timeline.error(), c.text);
    auto digest = get_weekly_digest();
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error(), c.text);
    EXPECT_TRUE(get_proactive_alerts().empty());
    EXPECT_TRUE(get_predictive_insights().empty());
    WhatChanged w = what_changed_since_yesterday();
    EXPECT_EQ(dump_compact(Json(w)),
              "{\"disk_free_change_bytes\":0,\"new_large_files\":[],\"removed_files\":[],\"app_changes\":[],"
              "\"plain_english\":\"Not enough history yet. Keep Quorvane open for 24 hours and I'll track what "
              "changes.\"}");
  }
}

TEST_F(HealthDb, AFailingInsertStoresNothingAndPrunesNothing) {
  insert_raw(kT0 - 60 * 86'400);
  // A BEFORE INSERT trigger aborts the insert, and the command returns the trigger's message after
  // 'Insert error: '.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON health_snapshots BEGIN SELECT RAISE(ABORT, 'log is read-only'); END");
  Status r = record_health_snapshot(1, 2, 3, 4, std::nullopt, "x", 0, "Idle");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Insert error: log is read-only");
  // The 60-day-old row is still there, so no prune ran after the refused insert.
  EXPECT_EQ(stored_timestamps(), (std::vector<std::uint64_t>{kT0 - 60 * 86'400}));
}

TEST_F(HealthDb, AFailingPruneLeavesTheNewSampleStored) {
  insert_raw(kT0 - 60 * 86'400);
  // A BEFORE DELETE trigger makes the prune fail. record still asserts success, and both the old
  // row and the new one stay stored.
  sql("CREATE TRIGGER keep BEFORE DELETE ON health_snapshots BEGIN SELECT RAISE(ABORT, 'no deleting'); END");
  record(kT0);
  EXPECT_EQ(stored_timestamps(), (std::vector<std::uint64_t>{kT0 - 60 * 86'400, kT0}));
}

}  // namespace
}  // namespace quorvane::healthlog
