#pragma once
// Folder drill-down: the children of one folder, measured and classified the
// way scanned items are, largest first.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "scanner/classify.h"
#include "scanner/records.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

// Both classification stages for one child, with a fresh probe of the
// system state and no folder facts. `entry` is read before anything walks it.
SafetyExplanation classify_path(const EntryInfo& entry, std::string_view category);
// The same with a state probed once for all children of one call.
SafetyExplanation classify_path(const EntryInfo& entry, std::string_view category, const SystemState& state);

// Children of at least 1 MiB, under the category "Drill-down"; fails with
// "Path does not exist" or "Cannot read directory: <system text>".
Result<std::vector<ScanItem>> get_item_children(const std::string& path);

}  // namespace quorvane::scanner
