#pragma once
// Local Time Machine snapshots of the root volume as `tmutil` lists them,
// with their age and an estimate of the space they hold. There is no tmutil
// on Windows: the answer is then empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/time.h"

namespace quorvane::probes {

struct TimeMachineSnapshot {
  std::string date;
  std::uint64_t age_days = 0;
};

struct TimeMachineInfo {
  std::vector<TimeMachineSnapshot> snapshots;
  std::uint64_t estimated_size_bytes = 0;
  std::uint32_t snapshot_count = 0;
  std::uint32_t cleanable_count = 0;
};

void to_json(Json& j, const TimeMachineSnapshot& s);
void to_json(Json& j, const TimeMachineInfo& t);

// The snapshot lines of a `tmutil listlocalsnapshots /` answer, aged against
// the UTC date of `now`.
TimeMachineInfo parse_snapshots(std::string_view tmutil_output, platform::TimePoint now);

// Runs tmutil. Never fails.
TimeMachineInfo detect_time_machine();

}  // namespace quorvane::probes
