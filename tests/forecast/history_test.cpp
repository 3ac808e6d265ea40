/*
 * Tests the storage history kept in an SQLite file under HOME/.quorvane: recording disk snapshots
 * and cleaning actions, and building the forecast from them. The History fixture points HOME at a
 * fresh temporary folder and pins the test clock to kT0, so every stored date is known. snap moves
 * the clock and records one snapshot. sql and dates reach into the file directly, to plant rows
 * the code would never write or to read dates as stored. Looping tests remove the data folder
 * between cases, so each case starts with no file at all, and TearDown unpins the clock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <utility>
#include <vector>

#include "forecast/history.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace quorvane::forecast {
namespace {

namespace fs = std::filesystem;
using platform::sqlite::Database;
using platform::sqlite::Step;

// 2024-05-01T10:00:00Z
constexpr std::int64_t kT0 = 1'714'557'600;

// The forecast of a history with no usable rows: no growth, no fill date and zero totals. Tests
// compare against it to show that a refused or failed write left nothing readable behind.
constexpr const char* kEmptyForecast =
    "{\"history\":[],\"days_until_full\":null,\"daily_growth_bytes\":0,\"weekly_growth_bytes\":0,"
    "\"total_cleaned_bytes\":0,\"total_cleaned_count\":0}";

class History : public ::testing::Test {
 public:
  quorvane::testing::TempDir tmp;
  // Members initialize in declaration order, so tmp exists before this initializer calls
  // tmp.path().
  quorvane::testing::ScopedEnv env{{{"HOME", (tmp.path() / "home").string()}}};

  void SetUp() override {
    fs::create_directories(tmp.path() / "home");
    // Pinning the clock here gives recordings a known date even in tests that never call at.
    at(kT0);
  }
  void TearDown() override { platform::set_test_now(std::nullopt); }

  fs::path db_file() const { return tmp.path() / "home" / ".quorvane" / "history.db"; }
  // extra adds time below a second, so tests can show how fractions of a second are written.
  static void at(std::int64_t t, std::chrono::nanoseconds extra = {}) {
    platform::set_test_now(platform::from_unix_seconds(t) + std::chrono::duration_cast<platform::TimePoint::duration>(extra));
  }
  // The default total is nonzero because a zero total marks a failed drive reading, which the
  // forecast drops.
  static void snap(std::int64_t t, std::uint64_t used, std::uint64_t free, std::uint64_t total = 500'000'000'000) {
    at(t);
    Status r = record_storage_snapshot(used, free, total);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void sql(const std::string& text) {
    // Opening through the code under test first creates the folder, file and tables, so the text
    // can act on tables that exist.
    ASSERT_TRUE(open_history_db().ok());
    auto db = Database::open(db_file());
    ASSERT_TRUE(db.ok());
    auto s = db.value().exec(text.c_str());
    ASSERT_TRUE(s.ok()) << s.error();
  }
  std::vector<std::string> dates() {
    auto db = Database::open(db_file());
    std::vector<std::string> out;
    // Rows come out in insertion order, dates exactly as stored, unlike the forecast, which lists
    // the newest first.
    auto st = db.value().prepare("SELECT date FROM storage_history ORDER BY id");
    while (st.value().step() == Step::Row) out.push_back(*st.value().column_text(0));
    return out;
  }
};

TEST_F(History, FirstUseCreatesTheFolderFileAndTables) {
  // The data folder must be absent here, so the forecast read itself is what creates it.
  ASSERT_FALSE(fs::exists(db_file().parent_path()));
  EXPECT_EQ(dump_compact(Json(get_storage_forecast())), kEmptyForecast);
  ASSERT_TRUE(fs::is_regular_file(db_file()));
  auto db = Database::open(db_file());
  // Tables SQLite makes for itself, such as sqlite_sequence for AUTOINCREMENT, are left out, so
  // only the two schemas are compared text for text.
  auto st = db.value().prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> tables;
  while (st.value().step() == Step::Row) tables.push_back(*st.value().column_text(0));
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "CREATE TABLE clean_history (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, "
                        "bytes_freed INTEGER NOT NULL, items_cleaned INTEGER NOT NULL)",
                        "CREATE TABLE storage_history (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, "
                        "used_bytes INTEGER NOT NULL, free_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL)"}));
}

// The history tells what the user keeps and cleans: made as vault.db is,
// the file 0600 in a 0700 folder whatever the umask, an older one that was
// open to others closed, and a link at its name refused.
TEST_F(History, TheFileAndItsFolderArePrivateToTheUser) {
  // Under umask 022 a new file would come out 0644 and a new folder 0755, so the 0600 and 0700
  // checked below must be set by the code.
  const mode_t old_umask = ::umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st{};
    // lstat does not follow a link; the 07777 returned on failure can never equal an expected
    // mode.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "made open by an older version" : "made now");
    fs::remove_all(db_file().parent_path());
    // A file and folder already open to group and others must be tightened, not kept as found.
    if (older) {
      quorvane::testing::write_file(db_file(), "");
      ::chmod(db_file().c_str(), 0644);
      ::chmod(db_file().parent_path().c_str(), 0755);
    }
    ASSERT_TRUE(record_storage_snapshot(1, 2, 3).ok());
    ASSERT_TRUE(record_clean_action(1, 2).ok());
    EXPECT_EQ(mode_of(db_file()), 0600u);
    EXPECT_EQ(mode_of(db_file().parent_path()), 0700u);
  }
  fs::remove(db_file());
  quorvane::testing::write_file(tmp.path() / "elsewhere.db", "");
  fs::create_symlink(tmp.path() / "elsewhere.db", db_file());
  auto r = record_storage_snapshot(1, 2, 3);
  EXPECT_EQ(r.ok() ? "" : r.error(), "DB error: Refusing data file " + db_file().string() + ": it is a symbolic link");
  // The link's target stays empty, so the refusal came before anything was written through the
  // link.
  EXPECT_EQ(fs::file_size(tmp.path() / "elsewhere.db"), 0u);
  ::umask(old_umask);
}

TEST_F(History, DatesAreRfc3339WithTheFewestFractionDigits) {
  using std::chrono::nanoseconds;
  // Each extra is written with the fewest of 0, 3, 6 or 9 fraction digits that hold it exactly:
  // 0.5 s gives .500, 0.123456 s gives .123456 and 1 ns gives .000000001.
  for (auto extra : {nanoseconds(0), nanoseconds(500'000'000), nanoseconds(123'456'000), nanoseconds(1)}) {
    at(kT0, extra);
    ASSERT_TRUE(record_storage_snapshot(1, 2, 3).ok());
  }
  EXPECT_EQ(dates(), (std::vector<std::string>{"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00.500+00:00",
                                               "2024-05-01T10:00:00.123456+00:00",
                                               "2024-05-01T10:00:00.000000001+00:00"}));
  // Text order is time order across the three lengths.
  auto f = get_storage_forecast();
  ASSERT_EQ(f.history.size(), 4u);
  // Descending text order: after the seconds '.' sorts above '+', so the date without a fraction,
  // the earliest, comes last, and .500 > .123456 > .000000001 digit by digit.
  EXPECT_EQ(f.history[0].date, "2024-05-01T10:00:00.500+00:00");
  EXPECT_EQ(f.history[1].date, "2024-05-01T10:00:00.123456+00:00");
  EXPECT_EQ(f.history[2].date, "2024-05-01T10:00:00.000000001+00:00");
  EXPECT_EQ(f.history[3].date, "2024-05-01T10:00:00+00:00");
}

TEST_F(History, OneSampleHasNoGrowth) {
  // A single snapshot gives no difference to measure, so growth is 0 and days_until_full is null.
  snap(kT0, 100, 40);
  EXPECT_EQ(dump_compact(Json(get_storage_forecast())),
            "{\"history\":[{\"date\":\"2024-05-01T10:00:00+00:00\",\"used_bytes\":100,\"free_bytes\":40,"
            "\"total_bytes\":500000000000}],\"days_until_full\":null,\"daily_growth_bytes\":0,"
            "\"weekly_growth_bytes\":0,\"total_cleaned_bytes\":0,\"total_cleaned_count\":0}");
}

TEST_F(History, GrowthIsTheDifferenceDividedByTheNumberOfEntries) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;  // used, free; oldest first
    std::int64_t daily;
    std::optional<std::uint64_t> days;
  };
  // daily is (newest used − oldest used) / number of samples, truncated toward zero; days is
  // newest free / daily, null when daily is not above zero or no free space is left. First case:
  // (110e9 − 100e9) / 2 = 5e9 a day, and 40e9 / 5e9 = 8 days. Truncated case: −10 / 3 keeps −3.
  // Last case: 1 / 2 = 0, so there is no date.
  const Case cases[] = {
      {"two samples", {{100'000'000'000, 50'000'000'000}, {110'000'000'000, 40'000'000'000}}, 5'000'000'000, 8},
      {"shrinking", {{110, 50}, {100, 60}}, -5, std::nullopt},
      {"no free space left", {{100, 10}, {200, 0}}, 50, std::nullopt},
      {"truncated toward zero", {{20, 5}, {15, 5}, {10, 5}}, -3, std::nullopt},
      {"growth of less than a byte a day", {{10, 5}, {11, 5}}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(db_file().parent_path());
    std::int64_t t = kT0;
    // Samples are one second apart, so their date order is the order listed.
    for (auto [used, free] : c.samples) snap(t++, used, free);
    auto f = get_storage_forecast();
    EXPECT_EQ(f.daily_growth_bytes, c.daily);
    EXPECT_EQ(f.weekly_growth_bytes, c.daily * 7);
    EXPECT_EQ(f.days_until_full, c.days);
  }
}

TEST_F(History, OnlyTheThirtyNewestDatesAreReadAndUsed) {
  // Forty daily samples with used = 1'000 + 100·i; only i = 10 to 39 are kept, used 2'000 up to
  // 4'900.
  for (int i = 0; i < 40; ++i) snap(kT0 + 86'400 * i, 1'000 + 100 * static_cast<std::uint64_t>(i), 1'000'000);
  auto f = get_storage_forecast();
  ASSERT_EQ(f.history.size(), 30u);
  EXPECT_EQ(f.history.front().used_bytes, 4'900u);
  EXPECT_EQ(f.history.back().used_bytes, 2'000u);
  EXPECT_EQ(f.history.front().date, "2024-06-09T10:00:00+00:00");
  // (4'900 − 2'000) / 30 = 96 bytes a day, and 1'000'000 free / 96 = 10'416 days.
  EXPECT_EQ(f.daily_growth_bytes, 2'900 / 30);
  EXPECT_EQ(f.days_until_full, 1'000'000u / 96);
}

TEST_F(History, SamplesOfTheSameMomentComeNewestRecordedFirst) {
  // All three carry the same date, so the tie is broken newest recorded first: used 3 before used
  // 1.
  snap(kT0, 1, 9);
  snap(kT0, 2, 9);
  snap(kT0, 3, 9);
  auto f = get_storage_forecast();
  ASSERT_EQ(f.history.size(), 3u);
  EXPECT_EQ(f.history[0].used_bytes, 3u);
  EXPECT_EQ(f.history[2].used_bytes, 1u);
}

TEST_F(History, WeeklyGrowthSaturatesInsteadOfOverflowing) {
  StorageForecast f;
  // compute_growth takes a history already newest first. daily = INT64_MAX / 2, and seven times
  // that would pass INT64_MAX, so weekly stops there; 1 byte free / daily truncates to 0 days.
  f.history = {{"b", 9'223'372'036'854'775'807ULL, 1, 0}, {"a", 0, 0, 0}};
  compute_growth(f);
  EXPECT_EQ(f.daily_growth_bytes, 4'611'686'018'427'387'903LL);
  EXPECT_EQ(f.weekly_growth_bytes, INT64_MAX);
  EXPECT_EQ(f.days_until_full, 0u);
  // With the two entries reversed, used falls by the same amount and weekly stops at INT64_MIN
  // instead.
  f.history = {{"b", 0, 1, 0}, {"a", 9'223'372'036'854'775'807ULL, 0, 0}};
  compute_growth(f);
  EXPECT_EQ(f.weekly_growth_bytes, INT64_MIN);
}

// Each total stops at its type's largest value rather than passing it, and
// the rest of the forecast stays as it is.
TEST_F(History, CleaningTotalsSaturateAtTheirLargestValues) {
  constexpr std::uint64_t kI64Max = 9'223'372'036'854'775'807ULL;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> actions;
    std::uint64_t bytes;
    std::uint32_t count;
  };
  // 3 + 4'294'967'290 still fits 32 bits; adding 10 passes UINT32_MAX, so the count stops there.
  // kI64Max + 1 fits the 64-bit byte total, but kI64Max twice plus 2 is 2^64, so the bytes stop at
  // UINT64_MAX.
  const std::vector<Case> cases = {
      {"no actions", {}, 0, 0},
      {"sums", {{1'500, 3}, {500, 4'294'967'290u}}, 2'000, 4'294'967'293u},
      {"a count past 32 bits", {{1'500, 3}, {500, 4'294'967'290u}, {1, 10}}, 2'001, UINT32_MAX},
      {"bytes past a database integer", {{kI64Max, 1}, {1, 1}}, kI64Max + 1, 2},
      {"bytes past 64 bits", {{kI64Max, 1}, {kI64Max, 1}, {2, 1}}, UINT64_MAX, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(db_file().parent_path());
    for (const auto& [bytes, count] : c.actions) ASSERT_TRUE(record_clean_action(bytes, count).ok());
    // The snapshot recorded after the actions gives the forecast one history entry, which shows
    // that the rest stays intact.
    snap(kT0, 5, 6);
    auto f = get_storage_forecast();
    EXPECT_EQ(f.total_cleaned_bytes, c.bytes);
    EXPECT_EQ(f.total_cleaned_count, c.count);
    EXPECT_EQ(f.history.size(), 1u);
  }
}

// The database's own error is reported, not dropped: the totals are then 0
// and the rest of the forecast stands.
TEST_F(History, CleaningTotalsThatCannotBeReadAreReported) {
  snap(kT0, 5, 6);
  // A view whose items_cleaned is abs of the smallest 64-bit integer, which SQLite refuses with an
  // integer overflow error each time the totals are read.
  sql("DROP TABLE clean_history; CREATE VIEW clean_history AS "
      "SELECT 1 AS bytes_freed, abs(-9223372036854775807 - 1) AS items_cleaned");
  ::testing::internal::CaptureStderr();
  auto f = get_storage_forecast();
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The database's own message is appended to the fixed prefix on one stderr line.
  EXPECT_EQ(said, "quorvane: the cleaning totals could not be read: integer overflow\n");
  EXPECT_EQ(f.total_cleaned_bytes, 0u);
  EXPECT_EQ(f.total_cleaned_count, 0u);
  EXPECT_EQ(f.history.size(), 1u);
}

TEST_F(History, RowsBreakingAColumnRuleAreSkipped) {
  snap(kT0, 5, 6);
  // Rows the table accepts but the reader must drop: a negative used, free stored as text, and a
  // date built by casting a raw byte to text. They are dated after the valid sample, so they would
  // be newest if they were read.
  sql("INSERT INTO storage_history (date, used_bytes, free_bytes, total_bytes) VALUES "
      "('2030-01-01T00:00:00+00:00', -1, 1, 1), ('2030-01-02T00:00:00+00:00', 1, 'lots', 1), "
      "(CAST(x'ff' AS TEXT), 1, 1, 1)");
  ASSERT_TRUE(record_clean_action(7, 2).ok());
  // Likewise for cleaning: negative bytes, a real 1.5 and a text count. Only the 7 bytes and 2
  // items recorded through the code count.
  sql("INSERT INTO clean_history (date, bytes_freed, items_cleaned) VALUES ('2030-01-01T00:00:00+00:00', -1, 1), "
      "('2030-01-02T00:00:00+00:00', 1.5, 1), ('2030-01-03T00:00:00+00:00', 1, 'many')");
  auto f = get_storage_forecast();
  ASSERT_EQ(f.history.size(), 1u);
  EXPECT_EQ(f.history[0].used_bytes, 5u);
  EXPECT_EQ(f.total_cleaned_bytes, 7u);
  EXPECT_EQ(f.total_cleaned_count, 2u);
}

TEST_F(History, ADriveThatCouldNotBeReadIsNoSample) {
  // An earlier version stored the zero totals of a failed drive reading; they
  // neither enter the growth nor take one of the thirty places.
  for (int i = 0; i < 30; ++i) snap(kT0 + i, 1'000, 9'000, 10'000);
  // Together with twenty-nine of the used-1'000 samples, this one makes the thirty newest valid
  // readings. The two zero readings after it are dropped before the thirty are chosen.
  snap(kT0 + 100, 2'000, 8'000, 10'000);
  snap(kT0 + 200, 0, 0, 0);
  snap(kT0 + 300, 0, 0, 0);
  auto f = get_storage_forecast();
  ASSERT_EQ(f.history.size(), 30u);
  EXPECT_EQ(f.history.front().used_bytes, 2'000u);
  EXPECT_EQ(f.history.front().date, "2024-05-01T10:01:40+00:00");
  for (const auto& e : f.history) EXPECT_NE(e.total_bytes, 0u);
  // (2'000 − 1'000) / 30 = 33 bytes a day, and 8'000 free / 33 = 242 days.
  EXPECT_EQ(f.daily_growth_bytes, 1'000 / 30);
  EXPECT_EQ(f.days_until_full, 8'000u / 33);
  // With only failed readings there is nothing to tell.
  fs::remove_all(db_file().parent_path());
  // A lone failed reading leaves the forecast exactly as if nothing were stored.
  snap(kT0, 0, 0, 0);
  EXPECT_EQ(dump_compact(Json(get_storage_forecast())), kEmptyForecast);
}

TEST_F(History, ValuesAbovei64MaxAreRefused) {
  // 2^63 is one past the largest SQLite integer; each field is checked, and each returns the same
  // text.
  const std::string too_big =
      "Insert error: value 9223372036854775808 is out of range for a database integer (at most 9223372036854775807)";
  // All four calls run while the list is built, before any check, so each must fail by itself.
  for (auto r : {record_storage_snapshot(9'223'372'036'854'775'808ULL, 1, 1),
                 record_storage_snapshot(1, 9'223'372'036'854'775'808ULL, 1),
                 record_storage_snapshot(1, 1, 9'223'372'036'854'775'808ULL),
                 record_clean_action(9'223'372'036'854'775'808ULL, 1)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), too_big);
  }
  // No refused value left a row behind.
  EXPECT_EQ(dump_compact(Json(get_storage_forecast())), kEmptyForecast);
}

TEST_F(History, DatabaseFaults) {
  struct Case {
    const char* what;
    std::function<void(History&)> make;
    std::string text;
  };
  // Each case breaks the storage before first use. Both writers must fail with the given text,
  // while the forecast still comes back empty instead of failing.
  const Case cases[] = {
      {"a folder in place of the file", [](History& t) { fs::create_directories(t.db_file()); },
       "DB error: unable to open database file"},
      {"a file in place of the data folder",
       [](History& t) { quorvane::testing::write_file(t.db_file().parent_path(), "x"); },
       "DB error: Refusing data folder " + db_file().parent_path().string() + ": it is not a folder"},
      {"a text file in place of the file",
       [](History& t) { quorvane::testing::write_file(t.db_file(), "plain text, not rows\n"); },
       "Insert error: file is not a database"},
      {"a trigger that refuses inserts",
       [](History& t) {
         // sql creates the file and tables first, so these triggers exist and abort every insert;
         // their message is passed on after the Insert prefix.
         t.sql("CREATE TRIGGER no_storage BEFORE INSERT ON storage_history BEGIN SELECT RAISE(ABORT, 'history is "
               "frozen'); END; CREATE TRIGGER no_clean BEFORE INSERT ON clean_history BEGIN SELECT RAISE(ABORT, "
               "'history is frozen'); END;");
       },
       "Insert error: history is frozen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is removed so that make starts from nothing.
    fs::remove_all(db_file().parent_path());
    c.make(*this);
    // A plain text file fails only when the insert runs, hence its Insert prefix, while a folder
    // or a file at the folder's name fails on opening.
    for (auto r : {record_storage_snapshot(1, 2, 3), record_clean_action(1, 2)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(dump_compact(Json(get_storage_forecast())), kEmptyForecast);
  }
}

}  // namespace
}  // namespace quorvane::forecast
