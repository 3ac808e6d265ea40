#pragma once
// What to do about an application by how long it has gone unchanged, from
// the oldest band down, and the folders that are never applications.
#include <cstdint>
#include <string_view>

namespace quorvane::probes::old_apps_texts {

struct AgeBand {
  std::uint64_t min_days;  // the band holds this age and above
  std::string_view recommendation;
};

inline constexpr AgeBand kBands[] = {
    {366, "Remove — not modified in over a year"},
    {181, "Consider removing — unused for 6+ months"},
    {0, "Monitor — not used recently"},
};

// A folder whose lower-cased name holds one of these belongs to the system.
inline constexpr std::string_view kSystemWords[] = {"windows", "common files"};

inline constexpr std::string_view kRoots[] = {"C:\\Program Files", "C:\\Program Files (x86)"};

}  // namespace quorvane::probes::old_apps_texts
