#pragma once
// Conditions, grades and recommendations of the battery probe, by capacity
// band from the healthiest down.
#include <cstdint>
#include <string_view>

namespace quorvane::probes::battery_texts {

struct Band {
  std::uint32_t min_capacity;  // the band holds this capacity and above
  std::string_view condition;
  std::string_view grade;
  std::string_view recommendation;  // {} is the capacity percent
};

inline constexpr Band kBands[] = {
    {90, "Normal", "Excellent", "Battery is healthy at {}% capacity."},
    {80, "Normal", "Good", "Battery has degraded slightly to {}%. Normal wear."},
    {70, "Service Recommended", "Fair", "Battery at {}% capacity. Consider replacement within a year."},
    {0, "Service Recommended", "Poor", "Battery significantly degraded at {}%. Replacement recommended."},
};

inline constexpr std::string_view kNoBatteryCondition = "No Battery Detected";
inline constexpr std::string_view kNoBatteryGrade = "N/A";
inline constexpr std::string_view kNoBatteryRecommendation = "No battery detected — this may be a desktop computer.";

}  // namespace quorvane::probes::battery_texts
