#pragma once
// Category texts of the scan locations, in table order. The page groups by
// them and the rules compare them byte for byte.
#include <string_view>

namespace quorvane::scanner::category {

// The category of every item a scan location yields; the rules compare them
// exactly, case-sensitive.
inline constexpr std::string_view kSystemData = "System Data";
inline constexpr std::string_view kDeveloper = "Developer";
inline constexpr std::string_view kDocker = "Docker";
inline constexpr std::string_view kDownloads = "Downloads";
inline constexpr std::string_view kDocuments = "Documents";
inline constexpr std::string_view kDesktop = "Desktop";
inline constexpr std::string_view kVideos = "Videos";
inline constexpr std::string_view kMusic = "Music";
inline constexpr std::string_view kApplications = "Applications";
inline constexpr std::string_view kTrash = "Trash";

// The category of every child that folder drill-down lists.
inline constexpr std::string_view kDrillDown = "Drill-down";

}  // namespace quorvane::scanner::category
