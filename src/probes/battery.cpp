#include "probes/battery.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"
#include "probes/battery_texts.h"
#include "probes/reading.h"

namespace quorvane::probes {

namespace texts = battery_texts;

void to_json(Json& j, const BatteryInfo& b) {
  j = Json::object();
  j["cycle_count"] = b.cycle_count;
  j["max_capacity_percent"] = b.max_capacity_percent;
  j["condition"] = b.condition;
  j["is_charging"] = b.is_charging;
  j["current_charge_percent"] = b.current_charge_percent;
  j["health_grade"] = b.health_grade;
  j["recommendation"] = b.recommendation;
}

namespace {

// Win32_Battery status codes that mean the machine is on AC power: charging
// (6 to 9 with a charge level), plus 2 (on AC) and 3 (fully charged). Low (4),
// critical (5), undefined (10) and partially charged (11) are on battery.
bool on_ac_power(std::optional<std::uint32_t> status) {
  if (!status) return false;
  switch (*status) {
    case 2: case 3: case 6: case 7: case 8: case 9:
      return true;
    default:
      return false;
  }
}

BatteryInfo no_battery(bool charging) {
  BatteryInfo b;
  b.is_charging = charging;
  b.condition = std::string(texts::kNoBatteryCondition);
  b.health_grade = std::string(texts::kNoBatteryGrade);
  b.recommendation = std::string(texts::kNoBatteryRecommendation);
  return b;
}

}  // namespace

BatteryInfo parse_battery(std::string_view wmic_output) {
  std::uint32_t capacity = 100;
  std::uint32_t charge = 0;
  bool charging = false;
  for (const std::string& line : platform::split_lines(wmic_output)) {
    const auto fields = platform::split_commas(line);
    if (fields.size() < 6) continue;
    auto number = [&](size_t i) { return platform::parse_unsigned32(platform::trim(fields[i])); };
    const auto status = number(1), design = number(2), remaining = number(3), full = number(4);
    charging = on_ac_power(status);
    charge = remaining.value_or(0);
    const std::uint64_t d = design.value_or(0), f = full.value_or(0);
    if (d != 0 && f != 0) {
      // Whole percent, cut toward zero, in exact integer arithmetic: 57 of 100
      // is 57, not the 56 that a floating-point quotient would leave.
      capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(f * 100 / d, 100));
    }
  }
  // Desktop firmware often reports a battery line with no charge and no (or a
  // full) capacity; that is read as no battery at all.
  if (charge == 0 && capacity == 100) return no_battery(charging);
  BatteryInfo b;
  b.max_capacity_percent = capacity;
  b.current_charge_percent = charge;
  b.is_charging = charging;
  for (const texts::Band& band : texts::kBands) {
    if (capacity < band.min_capacity) continue;
    b.condition = std::string(band.condition);
    b.health_grade = std::string(band.grade);
    b.recommendation = platform::fill(band.recommendation, {platform::format_uint(capacity)});
    break;
  }
  return b;
}

BatteryInfo get_battery_info() {
  auto out = program_output(
      "WMIC", {"Path", "Win32_Battery", "Get", "EstimatedChargeRemaining,DesignCapacity,FullChargeCapacity,Status,BatteryStatus",
               "/format:csv"});
  if (!out) return no_battery(false);
  return parse_battery(*out);
}

}  // namespace quorvane::probes
