/*
 * Reports what changed over the last day. The change in free disk space is the latest sample's
 * free space minus that of the first sample of the day, both read from the health database. It
 * also lists large files created in the last day directly inside three home folders.
 * what_changed_text turns both into the report's sentences from the templates in report_texts;
 * removed_files and app_changes are not filled here.
 */
#include <algorithm>
#include <chrono>

#include "healthlog/report_texts.h"
#include "healthlog/reports.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"

namespace quorvane::healthlog {

namespace fs = std::filesystem;
using platform::fill;
using platform::format_fixed;

namespace {

constexpr std::uint64_t kDaySeconds = 86'400;
// A file must be larger than this, in decimal bytes rather than MiB, to be reported.
constexpr std::uint64_t kLargeFileBytes = 50'000'000;
constexpr std::size_t kMaxFiles = 10;

// Binds `since` to ?1 only when one is given; a failed prepare or bind gives no value, and the
// caller then keeps a change of zero.
std::optional<std::uint64_t> free_bytes_query(Db& db, const char* sql, std::optional<std::uint64_t> since) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  if (since && !st.value().bind_u64(1, *since)) return std::nullopt;
  return single_u64(st.value());
}

// Files created after `cut` directly inside Downloads, Desktop and Documents.
std::vector<FileEntry> new_large_files(platform::TimePoint cut) {
  // Without a home folder the base is empty, so the three folder names are then taken relative to
  // the current directory.
  const fs::path base = platform::home_folder().value_or(fs::path());
  std::vector<FileEntry> found;
  for (const char* folder : {"Downloads", "Desktop", "Documents"}) {
    platform::WalkOptions options;
    // Depth 1 limits the walk to each folder's direct entries; the folder itself comes at depth 0
    // and is skipped below.
    options.max_depth = 1;
    platform::walk(base / folder, options, [&](const platform::WalkEntry& e) {
      if (e.depth == 0) return platform::Visit::Continue;
      // Only regular files: a folder's own size says nothing, and links are
      // not followed.
      if (e.type != platform::EntryType::File || !e.meta || e.meta->type != platform::EntryType::File)
        return platform::Visit::Continue;
      if (e.meta->size > kLargeFileBytes && e.meta->created && *e.meta->created > cut) {
        found.push_back(FileEntry{platform::sanitize_utf8(e.path.native()),
                                  platform::sanitize_utf8(e.path.filename().native()), e.meta->size});
      }
      return platform::Visit::Continue;
    });
  }
  // The stable sort keeps files of equal size in the order they were found before the list is cut
  // to kMaxFiles.
  std::stable_sort(found.begin(), found.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size_bytes > b.size_bytes; });
  if (found.size() > kMaxFiles) found.resize(kMaxFiles);
  return found;
}

std::string disk_sentence(std::int64_t change) {
  if (change == 0) return std::string(texts::kDiskUnchanged);
  // Works on the magnitude, negated as a double so that even INT64_MIN has one; the sign only
  // picks the wording. A loss of 52,428,800 bytes is about 0.05 GiB, not above 0.1, so it is shown
  // as 50 MB.
  const double amount = change > 0 ? static_cast<double>(change) : -static_cast<double>(change);
  const double gb = amount / kBytesPerGb;
  const std::string gb_text = format_fixed(gb, 1);
  const std::string mb_text = format_fixed(amount / kBytesPerMb, 0);
  if (change > 0) return gb > 0.1 ? fill(texts::kDiskGainedGb, {gb_text}) : fill(texts::kDiskGainedMb, {mb_text});
  return gb > 0.1 ? fill(texts::kDiskLostGb, {gb_text}) : fill(texts::kDiskUsedMb, {mb_text});
}

}  // namespace

void to_json(Json& j, const FileEntry& f) {
  j = Json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size_bytes"] = f.size_bytes;
}

void to_json(Json& j, const WhatChanged& w) {
  j = Json::object();
  j["disk_free_change_bytes"] = w.disk_free_change_bytes;
  j["new_large_files"] = json_list(w.new_large_files);
  j["removed_files"] = json_list(w.removed_files);
  j["app_changes"] = w.app_changes;
  j["plain_english"] = w.plain_english;
}

std::string what_changed_text(std::int64_t change, const std::vector<FileEntry>& files) {
  std::string text = disk_sentence(change);
  if (files.empty()) return text;
  std::uint64_t total = 0;
  // Saturates at UINT64_MAX instead of wrapping when the sizes add past it.
  for (const auto& f : files) total = total > UINT64_MAX - f.size_bytes ? UINT64_MAX : total + f.size_bytes;
  const std::string n = platform::format_uint(files.size());
  const std::string_view s = files.size() == 1 ? "" : "s";
  const double total_d = static_cast<double>(total);
  text += ' ';
  // Totals above 1 GiB are given in GiB with one decimal, others in whole MiB; the named file is
  // the first in the list.
  if (total > 1'073'741'824ULL) {
    text += fill(texts::kFilesGb, {n, s, format_fixed(total_d / kBytesPerGb, 1), files.front().name});
  } else {
    text += fill(texts::kFilesMb, {n, s, format_fixed(total_d / kBytesPerMb, 0), files.front().name});
  }
  return text;
}

WhatChanged what_changed_since_yesterday() {
  WhatChanged w;
  auto opened = open_health_db();
  // Without the database the report carries only the not-enough-history text, and no files are
  // looked for.
  if (!opened) {
    w.plain_english = texts::kNotEnoughHistory;
    return w;
  }
  Db db = std::move(opened).value();
  const std::uint64_t window_start = seconds_before(now_seconds(), kDaySeconds);
  // Among samples of one second, the first and the last recorded.
  auto first = free_bytes_query(db,
                                "SELECT disk_free_bytes FROM health_snapshots WHERE timestamp >= ?1 "
                                "ORDER BY timestamp ASC, id ASC LIMIT 1",
                                window_start);
  auto last = free_bytes_query(db, "SELECT disk_free_bytes FROM health_snapshots ORDER BY timestamp DESC, id DESC LIMIT 1",
                               std::nullopt);
  db.close();
  // Without a sample of the last day there is nothing to compare against:
  // the whole free space is no change.
  if (first && last) {
    // Each value is cast to a signed type before subtracting, so shrinking free space gives a
    // negative change.
    w.disk_free_change_bytes = static_cast<std::int64_t>(*last) - static_cast<std::int64_t>(*first);
  }

  w.new_large_files = new_large_files(platform::now() - std::chrono::seconds(kDaySeconds));
  w.plain_english = what_changed_text(w.disk_free_change_bytes, w.new_large_files);
  return w;
}

}  // namespace quorvane::healthlog
