#pragma once
// Byte counts as the scanner writes them into its texts: 1024-based units,
// locale-free ("1.2 GB", never "1,2 GB").
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::scanner {

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

// From 1 GiB one decimal and " GB", from 1 MiB no decimals and " MB", below
// that no decimals and " KB"; an exact half rounds to the even digit.
std::string format_size(std::uint64_t bytes);

// One line of an item's largest files: "name — 5 MB" (an em dash).
std::string largest_file_line(std::string_view name, std::uint64_t bytes);

}  // namespace quorvane::scanner
