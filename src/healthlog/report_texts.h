/*
 * Holds the fixed English templates for the weekly digest, the proactive alerts, the predictive
 * insights and the report of changes since yesterday. Callers must pass exactly as many values as
 * a template has slots, in slot order, so changing a sentence's slots means changing every call
 * that fills it.
 */
#pragma once
// The sentences of the health reports, in the order each report writes them.
// "{}" marks a value, filled in order by platform::fill.
#include <string_view>

namespace quorvane::healthlog::texts {

// Weekly digest.
inline constexpr std::string_view kDigestEmpty =
    "Not enough data yet. Keep Quorvane open for a few days and I'll have a full report for you.";
// Used as most_common_state when there are no samples.
inline constexpr std::string_view kDigestStateUnknown = "Unknown";
// Used as heaviest_app when no counted process was seen; it then appears in the CPU sentences and
// the busy-app alert.
inline constexpr std::string_view kNoApp = "None";

// Filled with the loss already negated, so the amount reads as positive.
inline constexpr std::string_view kDigestAlertSpaceDecreased = "Your free space decreased by {} GB this week";
inline constexpr std::string_view kDigestAlertCpuMax = "Your CPU hit maximum capacity at least once this week";
inline constexpr std::string_view kDigestAlertMemoryCritical = "Memory pressure reached critical levels";
// The slot takes heaviest_app and is used only when average CPU exceeds 50.
inline constexpr std::string_view kDigestAlertBusyApp = "{} has been keeping your computer busy";

// The slot receives the stored overall_state text unchanged.
inline constexpr std::string_view kDigestState = "This week, your computer spent most of its time in '{}' mode.";
inline constexpr std::string_view kDigestCpuLow = "CPU usage was low — your computer had plenty of breathing room.";
// Two slots: average CPU rounded to whole percent, then the heaviest app.
inline constexpr std::string_view kDigestCpuNormal =
    "Average CPU was {}%, which is normal. {} appeared most often as the heaviest app.";
// Four slots in order: average CPU, heaviest app, its appearance count and the total number of
// snapshots.
inline constexpr std::string_view kDigestCpuHigh =
    "Your computer was working hard this week (avg {}% CPU). {} was the main demand, appearing in {} of {} checks.";
// Filled with the peak memory rounded to a whole percent.
inline constexpr std::string_view kDigestMemoryPeak =
    "Memory hit {}% at peak — your Mac had to use disk as overflow at least once, which slows everything.";
// Filled with the average memory rounded to a whole percent.
inline constexpr std::string_view kDigestMemoryElevated =
    "Memory averaged {}% — consistently elevated but manageable.";
// Filled with the same positive, one-decimal loss as the space alert.
inline constexpr std::string_view kDigestDiskLost = "You lost {} GB of free space this week. Storage is trending down.";
inline constexpr std::string_view kDigestDiskGained = "You gained {} GB of free space — nice work keeping things tidy.";
// The leading newline puts the alert list on its own line after the preceding sentences.
inline constexpr std::string_view kDigestHeadsUp = "\nHeads up: ";

// Proactive alerts.
inline constexpr std::string_view kMemoryTitle = "Memory is consistently high";
// One slot, the average memory value.
inline constexpr std::string_view kMemoryMessage =
    "Memory has averaged {}% over the last 30 minutes. Your Mac is likely swapping to disk.";
inline constexpr std::string_view kMemorySuggestion = "Close some browser tabs or apps you're not actively using.";
inline constexpr std::string_view kStorageTitle = "Storage dropping fast";
// One slot, the amount of free space lost.
inline constexpr std::string_view kStorageMessage = "You've lost {} GB of free space in the last 2 hours.";
inline constexpr std::string_view kStorageSuggestion =
    "Something is writing large files. Check Downloads or a running app.";
// The app name fills the slot in this title and in the message and suggestion below.
inline constexpr std::string_view kHeavyAppTitle = "{} is running hot";
inline constexpr std::string_view kHeavyAppMessage = "{} has been using heavy CPU for over an hour.";
inline constexpr std::string_view kHeavyAppSuggestion =
    "If you're not actively using {}, consider closing it to free up resources.";

// Predictive insights.
inline constexpr std::string_view kStorageIcon = "\U0001F4C9";
// Filled with a whole week count from integer division.
inline constexpr std::string_view kStoragePredictionTitle = "Storage may get tight in ~{} weeks";
// Filled with the weekly drop with one decimal.
inline constexpr std::string_view kStoragePredictionDetail =
    "You're using about {} GB more each week. At this rate, free space will get critically low.";
inline constexpr std::string_view kPatternIcon = "\U0001F504";
// The process name fills this title and the detail below.
inline constexpr std::string_view kPatternTitle = "{} regularly uses heavy CPU";
inline constexpr std::string_view kPatternDetail =
    "{} has been a top CPU consumer multiple times in the last 48 hours. This is normal if you use it actively, "
    "but check if it's running in the background.";

// What changed since yesterday.
inline constexpr std::string_view kNotEnoughHistory =
    "Not enough history yet. Keep Quorvane open for 24 hours and I'll track what changes.";
inline constexpr std::string_view kDiskUnchanged = "Your storage hasn't changed noticeably in the last 24 hours.";
inline constexpr std::string_view kDiskGainedGb = "You gained {} GB of free space since yesterday. Nice.";
inline constexpr std::string_view kDiskGainedMb = "You gained {} MB of free space since yesterday.";
inline constexpr std::string_view kDiskLostGb = "You lost {} GB of free space since yesterday.";
inline constexpr std::string_view kDiskUsedMb = "You used {} MB more storage since yesterday.";
// The second slot attaches directly to "file", so it must receive the plural ending or an empty
// string.
inline constexpr std::string_view kFilesGb = "{} large file{} appeared in the last 24 hours ({} GB total). Biggest: {}.";
// Same slot order as kFilesGb: count, plural ending, size, then the biggest file.
inline constexpr std::string_view kFilesMb = "{} large file{} appeared ({} MB). Biggest: {}.";

}  // namespace quorvane::healthlog::texts
