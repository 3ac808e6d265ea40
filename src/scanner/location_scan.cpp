#include "scanner/location_scan.h"

#include <atomic>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "scanner/categories.h"
#include "scanner/group_texts.h"
#include "scanner/size_text.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;
using platform::fill;
using platform::format_uint;

std::optional<std::string_view> file_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string group_key(std::string_view name) {
  auto ext = file_extension(name);
  if (!ext) return std::string(group_text::kNoExtensionKey);
  return platform::to_lower(*ext);
}

std::string_view group_kind(std::string_view key) {
  struct Row {
    std::string_view kind;
    std::initializer_list<std::string_view> keys;
  };
  static const Row rows[] = {
      {group_text::kImages, {"png", "jpg", "gif", "jpeg", "heic", "webp", "tiff"}},
      {group_text::kPdf, {"pdf"}},
      {group_text::kVideos, {"mp4", "mov", "avi", "mkv"}},
      {group_text::kAudio, {"mp3", "wav", "m4a", "aac", "flac"}},
      {group_text::kArchives, {"zip", "tar", "rar", "dmg", "gz", "7z"}},
      {group_text::kOffice, {"doc", "xls", "docx", "xlsx", "pptx"}},
      {group_text::kText, {"txt", "rtf", "md"}},
  };
  for (const Row& row : rows) {
    for (std::string_view k : row.keys)
      if (k == key) return row.kind;
  }
  return group_text::kOther;
}

void SmallFileGroup::add(std::string name, std::uint64_t size) {
  if (first_files.size() < 5) first_files.emplace_back(std::move(name), size);
  count += 1;
  total += size;
}

std::optional<ScanItem> group_item(const SmallFileGroup& group, const std::string& location_path_text,
                                   std::string_view category, std::string_view display_name) {
  if (group.total < kMinGroupBytes) return std::nullopt;
  namespace t = group_text;
  const std::string n = format_uint(group.count);
  const std::string size = format_size(group.total);
  const std::string_view ext = group.key;
  const std::string_view kind = group_kind(group.key);
  const bool archives = kind == t::kArchives;

  ScanItem item;
  item.path = location_path_text;
  item.name = fill(t::kName, {kind, n, ext});
  item.size_bytes = group.total;
  item.category = std::string(category);
  item.subcategory = std::string(display_name);
  item.last_accessed_days = std::nullopt;
  item.description = fill(t::kDescription, {n, ext, size});
  item.recovery_method = std::string(t::kRecoveryMethod);
  item.owner = std::string(t::kOwner);
  item.file_count = group.count;
  // The first five in listing order, not the five largest.
  for (const auto& [name, bytes] : group.first_files) item.largest_files.push_back(largest_file_line(name, bytes));
  item.time_to_rebuild = std::string(t::kTimeToRebuild);
  item.side_effects = std::string(t::kSideEffects);
  item.why_here = fill(t::kWhyHere, {n, ext, category});
  item.what_if_wrong = std::string(t::kWhatIfWrong);

  item.safety = SafetyLevel::Review;
  if (archives) {
    item.safety = SafetyLevel::Safe;
    item.safety_score = 8;
    item.verdict = fill(t::kArchivesVerdict, {n});
    item.verdict_reason = std::string(t::kArchivesReason);
  } else if (kind == t::kImages && (category == category::kDesktop || category == category::kDownloads)) {
    item.safety_score = 6;
    item.verdict = fill(t::kImagesOnDesktopVerdict, {n, ext, category});
    item.verdict_reason = fill(t::kImagesOnDesktopReason, {n, size});
  } else if (kind == t::kImages) {
    item.safety_score = 5;
    item.verdict = std::string(t::kImagesVerdict);
    item.verdict_reason = fill(t::kImagesReason, {n});
  } else if (kind == t::kVideos) {
    item.safety_score = 4;
    item.verdict = fill(t::kVideosVerdict, {n, size});
    item.verdict_reason = std::string(t::kVideosReason);
  } else if (kind == t::kAudio) {
    item.safety_score = 4;
    item.verdict = fill(t::kAudioVerdict, {n, size});
    item.verdict_reason = std::string(t::kAudioReason);
  } else if (kind == t::kPdf) {
    item.safety_score = 5;
    item.verdict = fill(t::kPdfVerdict, {n});
    item.verdict_reason = std::string(t::kPdfReason);
  } else {
    item.safety_score = 5;
    item.verdict = fill(t::kFilesVerdict, {n, ext});
    item.verdict_reason = fill(t::kFilesReason, {n, ext});
  }

  item.impact = std::string(archives ? t::kArchivesImpact : t::kOtherImpact);
  item.recommendation = std::string(archives ? t::kArchivesRecommendation : t::kOtherRecommendation);
  item.action_label = std::string(archives ? t::kArchivesActionLabel : t::kOtherActionLabel);
  item.risk_level = std::string(archives ? t::kArchivesRisk : t::kOtherRisk);
  item.reasoning = {std::string(archives ? t::kArchivesReasoning1 : t::kOtherReasoning1),
                    std::string(archives ? t::kArchivesReasoning2 : t::kOtherReasoning2),
                    fill(t::kReasoningTotal, {size, n})};
  if (archives) {
    item.evidence = {std::string(t::kArchivesEvidence1), fill(t::kArchivesEvidence2, {n})};
    item.why_recommended = std::string(t::kArchivesWhyRecommended);
    item.confidence = t::kArchivesConfidence;
  } else {
    item.evidence = {fill(t::kOtherEvidence1, {n}), std::string(t::kOtherEvidence2)};
    item.why_recommended = fill(t::kOtherWhyRecommended, {n, ext, size});
    item.confidence = t::kOtherConfidence;
  }
  return item;
}

namespace {

bool skipped_dot_name(std::string_view name, std::string_view category) {
  if (name.empty() || name.front() != '.') return false;
  if (platform::starts_with(name, ".Trash") || platform::starts_with(name, ".docker")) return false;
  return category != category::kDeveloper;
}

}  // namespace

static std::vector<ScanItem> scan_location_here(const fs::path& path, std::string_view category,
                                                std::string_view display_name, const StateAnswer& state,
                                                const fs::path& pattern_base) {
  std::vector<ScanItem> items;
  // The listing: the folder's direct entries in the order the file system
  // gives them, each with the metadata read from it.
  std::vector<ListedEntry> large;
  std::vector<SmallFileGroup> groups;
  std::unordered_map<std::string, size_t> group_index;
  platform::TreeWalkOptions options;
  options.max_depth = 1;
  // A mount point in the location is known from the mount table, never
  // looked at: a mount that stopped answering would hang the look.
  options.one_file_system = true;
  // The listing's handles are a share of the limit like any walk's; given
  // back before the entries are measured.
  std::optional<platform::HandleSlot> slot(std::in_place);
  options.max_open = slot->walk_handles();
  std::atomic<std::int64_t>* progress = platform::guarded_progress();
  platform::walk_tree(path.native(), options, [&](const platform::TreeEntry& e) {
    if (progress) progress->store(platform::progress_stamp(), std::memory_order_relaxed);
    if (e.depth == 0) return platform::Visit::Continue;
    // A mount point in the location is another drive's space, not an item of
    // it; the location's own folder is the start, whatever drive it is on.
    if (e.on_other_mount()) return platform::Visit::Continue;
    // An entry gone or unreadable between listing and reading is a listing error.
    if (!e.meta) return platform::Visit::Continue;
    std::string name = platform::sanitize_utf8(e.name);
    if (skipped_dot_name(name, category)) return platform::Visit::Continue;
    // An item weighs what moving it takes, and a move takes a link alone:
    // a link counts as its own length, never as what it leads to.
    const bool is_dir = e.meta->type == platform::EntryType::Dir;
    std::uint64_t size = e.meta->size;
    if (is_dir || size >= kMinItemBytes) {
      large.push_back(ListedEntry{fs::path(e.path()), size, is_dir, e.meta});
      return platform::Visit::Continue;
    }
    std::string key = group_key(name);
    auto [it, fresh] = group_index.try_emplace(key, groups.size());
    if (fresh) groups.push_back(SmallFileGroup{std::move(key), {}, 0, 0});
    groups[it->second].add(std::move(name), size);
    return platform::Visit::Continue;
  });

  slot.reset();
  const std::string base_text = platform::path_text(pattern_base);
  LocationContext context{category, display_name, state, base_text};
  // One slot per large entry, filled by whichever worker takes it, so the
  // items come out in listing order for any pool size.
  // Every entry is measured before any is classified: the classification
  // may wait for the system's probes, the walks never do.
  std::vector<std::optional<MeasuredEntry>> slots(large.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, large.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      slots[i] = measure_entry(large[i], context);
      if (progress) progress->store(platform::progress_stamp(), std::memory_order_relaxed);
    }
  });
  std::vector<std::optional<ScanItem>> classified(large.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, large.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (slots[i]) classified[i] = classify_entry(large[i], *slots[i], context);
      slots[i].reset();
    }
  });
  for (auto& item : classified) {
    if (item) items.push_back(std::move(*item));
  }

  const std::string path_text = platform::path_text(path);
  for (const SmallFileGroup& g : groups) {
    if (auto item = group_item(g, path_text, category, display_name)) items.push_back(std::move(*item));
  }
  return items;
}

// A location on a file system that may stop answering is read whole under
// the guard of such reads: its listing, each entry's own facts, its walks and
// git may each be the read that hangs. Given up, everything in it lies on
// that file system (other mounts in it are never entered) and is left out.
std::vector<ScanItem> scan_location(const fs::path& path, std::string_view category, std::string_view display_name,
                                    const StateAnswer& state, const fs::path& pattern_base) {
  if (platform::guarded_progress())
    return scan_location_here(path, category, display_name, state, pattern_base);
  bool may_stop = false;
  if (platform::some_mount_may_stop_answering()) {
    platform::UniqueFd at(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    may_stop = at.get() >= 0 && platform::on_place_that_may_stop_answering(at.get());
  }
  if (!may_stop) return scan_location_here(path, category, display_name, state, pattern_base);
  // What the call reads it owns: a call given up may come back at any time
  // (the system's state too, so it is taken before the call).
  struct Owned {
    fs::path path;
    std::string category, display_name;
    SystemState state;
    fs::path pattern_base;
    std::vector<ScanItem> items;
  };
  auto owned = std::make_shared<Owned>(
      Owned{path, std::string(category), std::string(display_name), state.get(), pattern_base, {}});
  if (!platform::run_guarded(0, path.native(), [owned](auto&) {
        owned->items = scan_location_here(owned->path, owned->category, owned->display_name, owned->state,
                                          owned->pattern_base);
      }))
    return {};
  return std::move(owned->items);
}

}  // namespace quorvane::scanner
