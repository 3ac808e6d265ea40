#pragma once
// The storage history: history.db in the data folder, with the disk's used,
// free and total bytes over time and the cleaning actions, and the forecast of
// the days until the disk is full.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::forecast {

struct StorageHistoryEntry {
  std::string date;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct StorageForecast {
  std::vector<StorageHistoryEntry> history;
  std::optional<std::uint64_t> days_until_full;
  std::int64_t daily_growth_bytes = 0;
  std::int64_t weekly_growth_bytes = 0;
  std::uint64_t total_cleaned_bytes = 0;
  std::uint32_t total_cleaned_count = 0;
};

void to_json(Json& j, const StorageHistoryEntry& e);
void to_json(Json& j, const StorageForecast& f);

// The data folder joined with "history.db"; the error when the data folder is
// refused (the shared "/tmp" fallback that is not this user's own).
Result<std::filesystem::path> history_db_path();

// Makes sure the folder, the file and both tables exist.
Status open_history_db();

// Growth, days until full and weekly growth from the newest-first history.
void compute_growth(StorageForecast& f);

Status record_storage_snapshot(std::uint64_t used_bytes, std::uint64_t free_bytes, std::uint64_t total_bytes);
Status record_clean_action(std::uint64_t bytes_freed, std::uint32_t items_cleaned);
StorageForecast get_storage_forecast();

}  // namespace quorvane::forecast
