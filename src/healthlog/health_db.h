#pragma once
// The health log: healthlog.db in "com.quorvane.app" under the local
// application-data folder, its schema, the shared sample record and the
// command that records one sample.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "healthlog/db.h"
#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::healthlog {

struct HealthSnapshot {
  std::uint64_t timestamp = 0;
  double cpu_percent = 0;
  double memory_percent = 0;
  std::uint64_t disk_free_bytes = 0;
  std::uint64_t disk_used_bytes = 0;
  std::optional<double> temperature_celsius;
  std::string top_process;
  double top_process_cpu = 0;
  std::string overall_state;
};

void to_json(Json& j, const HealthSnapshot& s);

// The schema batch, as it is run on every open.
extern const char* const kHealthSchema;

// Samples are kept this long; older ones go at the next recording.
inline constexpr std::uint64_t kRetentionSeconds = 2'592'000;

// The clock as whole seconds since the epoch; a clock before 1970 counts as 0.
std::uint64_t now_seconds();
// `t` minus `span`, or 0 when that would reach before the epoch.
std::uint64_t seconds_before(std::uint64_t t, std::uint64_t span);

// Where the health log lives: the local application-data folder (else the
// working folder) joined with "com.quorvane.app/healthlog.db".
std::filesystem::path health_db_path();

// Creates the folder, opens the file and runs the schema. Errors:
// "DB open error: …" or "DB init error: …".
Result<Db> open_health_db();

// The column list every sample query selects, in the order the reader expects.
extern const char* const kSnapshotColumns;

// Reads every row of a stepped sample query; rows that break a column rule are
// skipped, a failing step ends the list with what was read.
std::vector<HealthSnapshot> read_snapshots(Statement& st);

// Runs "SELECT <columns> FROM health_snapshots WHERE timestamp >= ?1" oldest
// first; the error is the prepare or bind failure's text (without a prefix).
Result<std::vector<HealthSnapshot>> snapshots_since(Db& db, std::uint64_t since);

Status record_health_snapshot(double cpu_percent, double memory_percent, std::uint64_t disk_free_bytes,
                              std::uint64_t disk_used_bytes, std::optional<double> temperature_celsius,
                              std::string top_process, double top_process_cpu, std::string overall_state);

}  // namespace quorvane::healthlog
