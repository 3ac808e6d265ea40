#pragma once
// Factor texts of the storage health grade, in the order the bands are
// tested. "{}" marks a whole number.
#include <string_view>

namespace quorvane::scanner::health_text {

inline constexpr std::string_view kCriticalFree = "Critical: Less than 5% free space";
inline constexpr std::string_view kLowFree = "Low: Less than 10% free space";
inline constexpr std::string_view kBelowRecommendedFree = "Below recommended 20% free space";
inline constexpr std::string_view kHealthyFree = "\u2713 Healthy free space level";

inline constexpr std::string_view kMinimalCleanable = "\u2713 Minimal cleanable data";
inline constexpr std::string_view kSomeCleanable = "{}% cleanable data accumulated";
// The share counts every Safe item, old downloads and applications not opened
// in months among them: it is no share of caches.
inline constexpr std::string_view kMuchCleanable = "{}% of disk is cleanable data";

// A drive that could not be read has no free or cleanable share to grade.
inline constexpr std::string_view kFreeUnknown = "Free space unknown: the drive could not be read";
inline constexpr std::string_view kCleanableUnknown = "Cleanable share unknown: the drive could not be read";

inline constexpr std::string_view kArchiveItems = "{} items should be archived";
inline constexpr std::string_view kNoStaleItems = "\u2713 No stale items detected";

}  // namespace quorvane::scanner::health_text
