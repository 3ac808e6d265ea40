#pragma once
// The sentences of the live pulse and of the slowness diagnosis, in the order
// their rules are tried.
#include <string_view>

namespace quorvane::probes::pulse_texts {

// Activity levels, calmest first.
inline constexpr std::string_view kIdle = "Idle";
inline constexpr std::string_view kLight = "Light";
inline constexpr std::string_view kWorking = "Working";
inline constexpr std::string_view kHeavy = "Heavy";
inline constexpr std::string_view kMaxed = "Maxed";

inline constexpr std::string_view kThermalUnknown = "Unknown";

// What the CPU load means (a calm CPU beside memory that raises the level to
// "Working", then cpu < 10, < 30, < 60, none below 85, >= 85).
inline constexpr std::string_view kCpuCalmMemoryBusy = "The processor is calm, but memory use keeps your computer working.";
inline constexpr std::string_view kCpuResting = "Your computer is basically resting right now.";
inline constexpr std::string_view kCpuLight = "Light activity — everything is running smoothly.";
inline constexpr std::string_view kCpuModerate = "Moderate activity across multiple apps.";
inline constexpr std::string_view kCpuMaxed = "Your computer is at maximum capacity right now.";

// What the memory share means (> 85, > 70).
inline constexpr std::string_view kMemoryTight =
    "Memory is very tight — your Mac may start using disk as overflow, which slows everything down.";
inline constexpr std::string_view kMemoryElevated = "Memory usage is elevated but manageable.";

// The diagnosis.
inline constexpr std::string_view kCpuReason = "CPU usage is at {}%";
inline constexpr std::string_view kCpuSuggestion = "Open Task Manager and close heavy apps";
inline constexpr std::string_view kMemoryReason = "Memory is {}% full";
inline constexpr std::string_view kMemorySuggestion = "Close browser tabs and unused applications";
inline constexpr std::string_view kSlowParagraph = "Here's what's happening: {}. Suggestion: {}";
inline constexpr std::string_view kNotSlow = "Your PC isn't actually slow right now. CPU and memory look normal.";

}  // namespace quorvane::probes::pulse_texts
