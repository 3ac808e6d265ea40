#include "forecast/history.h"

#include <iostream>
#include <limits>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/sqlite.h"
#include "platform/time.h"

namespace quorvane::forecast {

namespace fs = std::filesystem;
namespace sqlite = platform::sqlite;

namespace {

constexpr const char* kStorageTable =
    "CREATE TABLE IF NOT EXISTS storage_history (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, "
    "used_bytes INTEGER NOT NULL, free_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL)";
constexpr const char* kCleanTable =
    "CREATE TABLE IF NOT EXISTS clean_history (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, "
    "bytes_freed INTEGER NOT NULL, items_cleaned INTEGER NOT NULL)";

constexpr std::int64_t kDaysPerWeek = 7;

// Another of the user's processes may hold the file for a moment.
constexpr std::chrono::milliseconds kBusyWait{2000};

Status create_tables(sqlite::Database& db) {
  for (const char* table : {kStorageTable, kCleanTable}) {
    if (auto s = db.exec(table); !s) return s;
  }
  return ok_status();
}

// A command's connection, with the folder and both tables made sure of
// first. A command goes on past a failure there: what it then cannot do
// shows as the open's or its own statement's failure.
Result<sqlite::Database> open_db() {
  auto path = history_db_path();
  if (!path) return Err{path.error()};
  // In the data folder, made private as the vault makes it.
  (void)platform::create_private_dirs(path.value().parent_path());
  auto db = sqlite::Database::open_private(path.value(), kBusyWait);
  if (db) (void)create_tables(db.value());
  return db;
}

// Runs one insert with the current time as ?1 and `bind_rest` for the others.
template <class BindRest>
Status insert(const char* sql, BindRest bind_rest) {
  auto opened = open_db();
  if (!opened) return Err{"DB error: " + opened.error()};
  sqlite::Database db = std::move(opened).value();
  const std::string date = platform::rfc3339(platform::now());
  auto st = db.prepare(sql);
  if (!st) return Err{"Insert error: " + st.error()};
  if (auto b = st.value().bind_text(1, date); !b) return Err{"Insert error: " + b.error()};
  if (auto b = bind_rest(st.value()); !b) return Err{"Insert error: " + b.error()};
  if (auto r = st.value().run(); !r) return Err{"Insert error: " + r.error()};
  return ok_status();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

struct CleaningTotals {
  std::uint64_t bytes = 0;
  std::uint32_t count = 0;
};

template <class T>
T saturating_add(T a, T b) {
  T out{};
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

// The sums of all cleaning actions, each at its type's largest value once it
// would pass it: the database's own sum stops with an overflow error there.
// A row that breaks its columns' rules (written by another program) adds
// nothing; a failing statement is the database's error.
Result<CleaningTotals> cleaning_totals(sqlite::Database& db) {
  auto st = db.prepare("SELECT bytes_freed, items_cleaned FROM clean_history");
  if (!st) return Err{st.error()};
  CleaningTotals t;
  for (;;) {
    const sqlite::Step step = st.value().step();
    if (step == sqlite::Step::Done) return t;
    if (step == sqlite::Step::Error) return Err{st.value().message()};
    auto bytes = st.value().column_u64(0);
    auto count = st.value().column_u32(1);
    if (!bytes || !count) continue;
    t.bytes = saturating_add(t.bytes, *bytes);
    t.count = saturating_add(t.count, *count);
  }
}

}  // namespace

void to_json(Json& j, const StorageHistoryEntry& e) {
  j = Json::object();
  j["date"] = e.date;
  j["used_bytes"] = e.used_bytes;
  j["free_bytes"] = e.free_bytes;
  j["total_bytes"] = e.total_bytes;
}

void to_json(Json& j, const StorageForecast& f) {
  j = Json::object();
  j["history"] = json_list(f.history);
  j["days_until_full"] = json_optional(f.days_until_full);
  j["daily_growth_bytes"] = f.daily_growth_bytes;
  j["weekly_growth_bytes"] = f.weekly_growth_bytes;
  j["total_cleaned_bytes"] = f.total_cleaned_bytes;
  j["total_cleaned_count"] = f.total_cleaned_count;
}

Result<fs::path> history_db_path() {
  auto dir = platform::data_folder();
  if (!dir) return Err{dir.error()};
  return dir.value() / "history.db";
}

Status open_history_db() {
  auto path = history_db_path();
  if (!path) return Err{path.error()};
  if (auto made = platform::create_private_dirs(path.value().parent_path()); !made) return Err{made.error()};
  auto db = sqlite::Database::open_private(path.value(), kBusyWait);
  if (!db) return Err{db.error()};
  return create_tables(db.value());
}

Status record_storage_snapshot(std::uint64_t used_bytes, std::uint64_t free_bytes, std::uint64_t total_bytes) {
  return insert("INSERT INTO storage_history (date, used_bytes, free_bytes, total_bytes) VALUES (?1, ?2, ?3, ?4)",
                [&](sqlite::Statement& st) -> Status {
                  if (auto b = st.bind_u64(2, used_bytes); !b) return b;
                  if (auto b = st.bind_u64(3, free_bytes); !b) return b;
                  return st.bind_u64(4, total_bytes);
                });
}

Status record_clean_action(std::uint64_t bytes_freed, std::uint32_t items_cleaned) {
  return insert("INSERT INTO clean_history (date, bytes_freed, items_cleaned) VALUES (?1, ?2, ?3)",
                [&](sqlite::Statement& st) -> Status {
                  if (auto b = st.bind_u64(2, bytes_freed); !b) return b;
                  return st.bind_u64(3, items_cleaned);
                });
}

void compute_growth(StorageForecast& f) {
  const std::size_t n = f.history.size();
  f.daily_growth_bytes = 0;
  if (n >= 2) {
    // Both are stored as non-negative 64-bit integers, so the difference fits.
    const std::int64_t diff = static_cast<std::int64_t>(f.history.front().used_bytes) -
                              static_cast<std::int64_t>(f.history.back().used_bytes);
    f.daily_growth_bytes = diff / static_cast<std::int64_t>(n);
  }
  f.days_until_full.reset();
  if (n >= 1 && f.daily_growth_bytes > 0 && f.history.front().free_bytes != 0) {
    f.days_until_full = f.history.front().free_bytes / static_cast<std::uint64_t>(f.daily_growth_bytes);
  }
  f.weekly_growth_bytes = saturating_mul(f.daily_growth_bytes, kDaysPerWeek);
}

StorageForecast get_storage_forecast() {
  StorageForecast f;
  auto opened = open_db();
  if (!opened) return f;
  sqlite::Database db = std::move(opened).value();
  {
    // Samples recorded at the same moment come newest first as well. A total
    // of 0 is a drive that could not be read (files of earlier versions hold
    // such rows): it is no sample, so it neither takes a place among the
    // newest nor pulls the growth towards zero.
    auto st = db.prepare(
        "SELECT date, used_bytes, free_bytes, total_bytes FROM storage_history WHERE total_bytes <> 0 "
        "ORDER BY date DESC, id DESC LIMIT 30");
    if (!st) return f;
    while (st.value().step() == sqlite::Step::Row) {
      auto date = st.value().column_text(0);
      auto used = st.value().column_u64(1);
      auto free = st.value().column_u64(2);
      auto total = st.value().column_u64(3);
      if (!date || !used || !free || !total) continue;
      f.history.push_back(StorageHistoryEntry{std::move(*date), *used, *free, *total});
    }
  }
  compute_growth(f);
  if (auto totals = cleaning_totals(db)) {
    f.total_cleaned_bytes = totals.value().bytes;
    f.total_cleaned_count = totals.value().count;
  } else {
    // The forecast still answers, with totals of 0; the reason is not lost.
    std::cerr << "quorvane: the cleaning totals could not be read: " << totals.error() << std::endl;
  }
  return f;
}

}  // namespace quorvane::forecast
