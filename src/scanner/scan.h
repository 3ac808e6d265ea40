#pragma once
// The storage scan from start to finish: drive totals, system state, the
// eighteen locations, sums, category groups, order and health grade.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "scanner/records.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

using ProgressFn = std::function<void(const std::string& message)>;

// All locations at once on the data-parallel pool.
ScanResult scan_storage();

// One location after another, telling `progress` each step (21 messages for
// the eighteen locations); the result is the same as scan_storage's.
ScanResult scan_storage_with_progress(const ProgressFn& progress);

// Recovery sums, category groups and the size order of the joined items of
// every location (in table order), on top of the drive totals.
ScanResult summarise_scan(const DriveTotals& totals, std::vector<ScanItem> joined);

// The result's JSON, the same as Json(result), built item by item while the
// items are released: a big scan never holds its items and their JSON whole
// at the same time.
Json scan_result_json(ScanResult&& result);

// The reply of a scan as compact JSON text, byte for byte dump_compact(Json(
// result)) of the result the same joined items give, built without the
// result's copies and without a JSON tree of the whole reply: each item is
// serialised once, on the pool, and its text stands both in `items` and in
// its category. `duration_ms` is asked for once the order is settled, where
// the record reads its timer.
std::string scan_result_text(const DriveTotals& totals, std::vector<ScanItem> joined,
                             const std::function<std::uint64_t()>& duration_ms);

// The two scans, answered as that text; failure when the process ran short of
// file handles, so that part of a folder went unmeasured.
Result<std::string> scan_storage_text();
Result<std::string> scan_storage_with_progress_text(const ProgressFn& progress);

// The failure text of a scan short of file handles.
inline constexpr std::string_view kScanShortOfHandles =
    "Not enough file handles to measure every folder; raise the open-file limit and scan again";

// Whole milliseconds of a span, truncated (1.9996 s is 1999 ms).
std::uint64_t whole_ms(std::chrono::nanoseconds span);

// The progress texts.
std::string scanning_message(const std::string& category, size_t index, size_t count);
std::string done_message(std::uint64_t duration_ms);

}  // namespace quorvane::scanner
