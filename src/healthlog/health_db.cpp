/*
 * Keeps the local health log. It finds and opens the database file under a private folder, runs
 * the schema on every open, records one sample at a time, prunes samples older than the retention
 * span and reads samples back as HealthSnapshot values. Each command opens its own connection
 * through open_health_db, which checks the folder before the file is opened. Recording inserts
 * through bound parameters and then deletes old rows with a second statement. Reading drops rows
 * whose columns fail the typed checks instead of stopping.
 */
#include "healthlog/health_db.h"

#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/reach.h"
#include "platform/time.h"

namespace quorvane::healthlog {

namespace fs = std::filesystem;

// IF NOT EXISTS lets the batch run again on each open without changing an existing file. Both
// tables are indexed on timestamp for the range reads and the prune, and temperature_celsius is
// the only nullable column in health_snapshots.
const char* const kHealthSchema =
    "CREATE TABLE IF NOT EXISTS health_snapshots (\n"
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
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_health_ts ON health_snapshots(timestamp);\n"
    "CREATE TABLE IF NOT EXISTS health_alerts (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    alert_type TEXT NOT NULL,\n"
    "    severity TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    message TEXT NOT NULL,\n"
    "    suggestion TEXT NOT NULL,\n"
    "    dismissed INTEGER DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_alerts_ts ON health_alerts(timestamp);\n";

namespace {

// Another of the user's processes may hold the file for a moment.
constexpr std::chrono::milliseconds kBusyWait{2000};

// Samples of the same second keep the order they were recorded in.
constexpr const char* kSamplesSince =
    "SELECT timestamp, cpu_percent, memory_percent, disk_free_bytes, disk_used_bytes, temperature_celsius, "
    "top_process, top_process_cpu, overall_state\n"
    "FROM health_snapshots WHERE timestamp >= ?1 ORDER BY timestamp ASC, id ASC";

// Every row of a sample query; a failing step ends the list with what was read.
std::vector<HealthSnapshot> read_snapshots(sqlite::Statement& st) {
  std::vector<HealthSnapshot> out;
  while (st.step() == sqlite::Step::Row) {
    auto timestamp = st.column_u64(0);
    auto cpu = st.column_f64(1);
    auto memory = st.column_f64(2);
    auto free_bytes = st.column_u64(3);
    auto used_bytes = st.column_u64(4);
    auto temperature = st.column_opt_f64(5);
    auto top = st.column_text(6);
    auto top_cpu = st.column_f64(7);
    auto state = st.column_text(8);
    // A row with any failing column is dropped whole. Temperature fails only when it holds
    // something that is neither NULL nor a number.
    if (!timestamp || !cpu || !memory || !free_bytes || !used_bytes || !temperature || !top || !top_cpu || !state)
      continue;
    // The values follow HealthSnapshot's declared field order, which matches the column order of
    // the query.
    out.push_back(HealthSnapshot{*timestamp, *cpu, *memory, *free_bytes, *used_bytes, *temperature,
                                 std::move(*top), *top_cpu, std::move(*state)});
  }
  return out;
}

}  // namespace

void to_json(Json& j, const HealthSnapshot& s) {
  j = Json::object();
  j["timestamp"] = s.timestamp;
  j["cpu_percent"] = json_number(s.cpu_percent);
  j["memory_percent"] = json_number(s.memory_percent);
  j["disk_free_bytes"] = s.disk_free_bytes;
  j["disk_used_bytes"] = s.disk_used_bytes;
  j["temperature_celsius"] = json_optional(s.temperature_celsius);
  j["top_process"] = s.top_process;
  j["top_process_cpu"] = json_number(s.top_process_cpu);
  j["overall_state"] = s.overall_state;
}

std::uint64_t now_seconds() {
  // A clock before 1970 gives a negative count, which is clamped to 0.
  std::int64_t s = platform::unix_seconds(platform::now());
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Example: seconds_before(100, 604800) is 0, not a wrapped huge value.
std::uint64_t seconds_before(std::uint64_t t, std::uint64_t span) { return t > span ? t - span : 0; }

fs::path health_db_path() {
  // When no application-data folder is known, the path is relative to the working directory.
  fs::path base = platform::local_app_data_folder().value_or(fs::path("."));
  return base / "com.quorvane.app" / "healthlog.db";
}

Result<sqlite::Database> open_health_db() {
  fs::path file = health_db_path();
  // The log tells how the computer was used: private to the user, folder and
  // file, as the vault's data are. A folder that cannot be made shows up as
  // the open's own failure; one that is a link or another user's is refused.
  const fs::path folder = file.parent_path();
  // Made, checked and opened by name, through the home or the data folder
  // above it: a share there that stopped answering would hold the command.
  if (!platform::place_answers(folder.native())) return Err{"DB open error: " + platform::silent_place_text(folder.native())};
  (void)platform::create_private_dirs(folder);
  // With an error_code, a missing folder reports a not_found type instead of throwing, and the
  // privacy check is then skipped.
  std::error_code ec;
  // symlink_status does not follow links, so a link is seen as a link and is handed to
  // check_private_dir rather than being treated as the folder it points to.
  const auto kind = fs::symlink_status(folder, ec).type();
  if (kind == fs::file_type::directory || kind == fs::file_type::symlink) {
    if (auto s = platform::check_private_dir(folder); !s) return Err{"DB open error: " + s.error()};
  }
  auto db = sqlite::Database::open_private(file, kBusyWait);
  if (!db) return Err{"DB open error: " + db.error()};
  // The schema batch runs on every open, so a deleted table is recreated on the next command.
  if (auto s = db.value().exec(kHealthSchema); !s) return Err{"DB init error: " + s.error()};
  return std::move(db).value();
}

Result<std::vector<HealthSnapshot>> samples_since(std::uint64_t since) {
  auto db = open_health_db();
  // The open failure passes through as it is, already prefixed by open_health_db; prepare and bind
  // failures get "Query error: ".
  if (!db) return Err{db.error()};
  auto st = db.value().prepare(kSamplesSince);
  if (!st) return Err{"Query error: " + st.error()};
  // A since value above the signed 64-bit range is refused here, before any row is read.
  if (auto b = st.value().bind_u64(1, since); !b) return Err{"Query error: " + b.error()};
  return read_snapshots(st.value());
}

// Any prepare or bind failure, an empty result or a first column that is not a non-negative
// integer gives nullopt. since is bound as ?1 only when it is given.
std::optional<std::uint64_t> query_u64(sqlite::Database& db, const char* sql, std::optional<std::uint64_t> since) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  if (since && !st.value().bind_u64(1, *since)) return std::nullopt;
  return sqlite::single_u64(st.value());
}

Status record_health_snapshot(double cpu_percent, double memory_percent, std::uint64_t disk_free_bytes,
                              std::uint64_t disk_used_bytes, std::optional<double> temperature_celsius,
                              std::string top_process, double top_process_cpu, std::string overall_state) {
  // The timestamp is taken before the open, so time spent waiting on the folder checks or a busy
  // file does not move it.
  const std::uint64_t timestamp = now_seconds();
  auto opened = open_health_db();
  if (!opened) return Err{opened.error()};
  sqlite::Database db = std::move(opened).value();

  auto insert_error = [](const std::string& e) { return Status(Err{"Insert error: " + e}); };
  {
    // The block ends the insert statement's life before the prune is prepared on the same
    // connection.
    auto prepared = db.prepare(
        "INSERT INTO health_snapshots (timestamp, cpu_percent, memory_percent, disk_free_bytes, disk_used_bytes, "
        "temperature_celsius, top_process, top_process_cpu, overall_state)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!prepared) return insert_error(prepared.error());
    sqlite::Statement& st = prepared.value();
    // All nine binds run while the list is built, left to right, before any result is checked; the
    // loop then returns the first failure in parameter order.
    for (Status b : {st.bind_u64(1, timestamp), st.bind_f64(2, cpu_percent), st.bind_f64(3, memory_percent),
                     st.bind_u64(4, disk_free_bytes), st.bind_u64(5, disk_used_bytes),
                     st.bind_opt_f64(6, temperature_celsius), st.bind_text(7, top_process),
                     st.bind_f64(8, top_process_cpu), st.bind_text(9, overall_state)}) {
      if (!b) return insert_error(b.error());
    }
    // Nothing is pruned unless the insert succeeded.
    if (auto r = st.run(); !r) return insert_error(r.error());
  }

  // The boundary is taken from a fresh clock reading. The delete uses a strict <, so a sample
  // stamped exactly at the boundary is kept.
  const std::uint64_t boundary = seconds_before(now_seconds(), kRetentionSeconds);
  if (auto prune = db.prepare("DELETE FROM health_snapshots WHERE timestamp < ?1")) {
    // A prune that fails leaves the new sample stored; the next one retries.
    if (prune.value().bind_u64(1, boundary)) (void)prune.value().run();
  }
  return ok_status();
}

}  // namespace quorvane::healthlog
