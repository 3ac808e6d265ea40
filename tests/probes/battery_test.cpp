/*
 * Checks that parse_battery turns a CSV answer into a battery record, and that get_battery_info
 * runs one WMIC query and parses what it prints. Capacity is full charge capacity over design
 * capacity as a whole percent, capped at 100. Grade and condition follow from that percent, and
 * the charging flag follows from the status code. A missing line, a missing column or an answer
 * that reads like a desktop falls back to one fixed "No Battery Detected" record.
 */
#include <gtest/gtest.h>

#include "probes/battery.h"
#include "probes/probe_fixture.h"

namespace quorvane::probes {
namespace {

// Every case is fed in this shape: a leading empty line, then lines ended by \r\r\n.
constexpr const char* kHeader =
    "\r\r\nNode,BatteryStatus,DesignCapacity,EstimatedChargeRemaining,FullChargeCapacity,Status\r\r\n";

// Several battery lines can be passed joined by \r\r\n, as the last-battery test does.
std::string with_line(const std::string& line) { return std::string(kHeader) + line + "\r\r\n"; }

TEST(Battery, CapacityBandsAndTexts) {
  // Expected fields for one answer line; capacity and charge are whole percents.
  struct Case {
    const char* line;
    std::uint32_t capacity;
    std::uint32_t charge;
    bool charging;
    const char* condition;
    const char* grade;
    const char* recommendation;
  } cases[] = {
      {"PC,2,50000,57,45000,OK", 90, 57, true, "Normal", "Excellent", "Battery is healthy at 90% capacity."},
      {"PC,1,50000,57,44999,OK", 89, 57, false, "Normal", "Good",
       "Battery has degraded slightly to 89%. Normal wear."},
      {"PC,1,50000,57,60000,OK", 100, 57, false, "Normal", "Excellent", "Battery is healthy at 100% capacity."},
      // Whole percent cut toward zero, exactly: 57 of 100 is 57.
      {"PC,1,100,50,57,OK", 57, 50, false, "Service Recommended", "Poor",
       "Battery significantly degraded at 57%. Replacement recommended."},
      {"PC,1,100,50,80,OK", 80, 50, false, "Normal", "Good", "Battery has degraded slightly to 80%. Normal wear."},
      {"PC,1,100,50,79,OK", 79, 50, false, "Service Recommended", "Fair",
       "Battery at 79% capacity. Consider replacement within a year."},
      {"PC,1,100,50,69,OK", 69, 50, false, "Service Recommended", "Poor",
       "Battery significantly degraded at 69%. Replacement recommended."},
      {"PC,2,,57,,OK", 100, 57, true, "Normal", "Excellent", "Battery is healthy at 100% capacity."},
      // A drained battery that has lost capacity is still a battery.
      {"PC,2,50000,0,45000,OK", 90, 0, true, "Normal", "Excellent", "Battery is healthy at 90% capacity."},
  };
  // Bands traced here: 45000/50000 is 90 and Excellent; 44999/50000 is 89.998, cut to 89 and Good;
  // 60000/50000 is capped at 100. 80 is still Normal, while 79 becomes Service Recommended and
  // Fair, and 69 is Poor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const BatteryInfo b = parse_battery(with_line(c.line));
    EXPECT_EQ(b.max_capacity_percent, c.capacity);
    EXPECT_EQ(b.current_charge_percent, c.charge);
    EXPECT_EQ(b.is_charging, c.charging);
    EXPECT_EQ(b.condition, c.condition);
    EXPECT_EQ(b.health_grade, c.grade);
    EXPECT_EQ(b.recommendation, c.recommendation);
    // No case yields a cycle count other than 0.
    EXPECT_EQ(b.cycle_count, 0u);
  }
}

// Only codes 2, 3 and 6 to 9 read as charging; 1, 4, 5, 10, 11, empty, non-numeric and word
// statuses all read as not charging.
TEST(Battery, ChargingStatusCodes) {
  struct Case {
    const char* status;
    bool charging;
  } cases[] = {
      {"1", false}, {"2", true},  {"3", true},  {"4", false}, {"5", false},  {"6", true},  {"7", true},
      {"8", true},  {"9", true},  {"10", false}, {"11", false}, {"", false}, {"x", false}, {"Charging", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(parse_battery(with_line(std::string("PC,") + c.status + ",100,50,90,OK")).is_charging, c.charging);
  }
}

// Charge and charging come from the final line (70, status 1), but that line has no capacities, so
// 80/100 from the earlier full line decides the capacity.
TEST(Battery, LastBatteryDecidesCapacityFromLastFullLine) {
  const BatteryInfo b = parse_battery(with_line("PC,2,100,40,80,OK\r\r\nPC,1,,70,,OK"));
  EXPECT_EQ(b.current_charge_percent, 70u);
  EXPECT_FALSE(b.is_charging);
  EXPECT_EQ(b.max_capacity_percent, 80u);
}

// Empty output, a header with no rows, a plain message, and rows under a header that lacks the
// Status column all give the same record, shown with its serialised key order.
TEST(Battery, NoBatteryLine) {
  const char* outputs[] = {
      "",
      kHeader,
      "No Instance(s) Available.\r\n",
      "\r\r\nNode,BatteryStatus,DesignCapacity,EstimatedChargeRemaining,FullChargeCapacity\r\r\nPC,2,100,50,90\r\r\n",
  };
  for (const char* out : outputs) {
    SCOPED_TRACE(out);
    EXPECT_EQ(dump_compact(Json(parse_battery(out))),
              "{\"cycle_count\":0,\"max_capacity_percent\":100,\"condition\":\"No Battery Detected\","
              "\"is_charging\":false,\"current_charge_percent\":0,\"health_grade\":\"N/A\","
              "\"recommendation\":\"No battery detected — this may be a desktop computer.\"}");
  }
}

// No charge with no capacities, or with a full capacity at least the design
// one, is how desktops answer: no battery, with the charging flag as read.
TEST(Battery, NoChargeAndFullCapacityIsNoBattery) {
  // Drained answers whose capacities are empty, or whose full capacity meets or exceeds the design
  // capacity, count as no battery. The status code is still decoded, so code 3 reads as charging.
  struct Case {
    const char* line;
    bool charging;
  } cases[] = {
      {"PC,1,,0,,OK", false},
      {"PC,2,,0,,OK", true},
      {"PC,2,100,0,100,OK", true},
      {"PC,3,50000,0,60000,OK", true},
      {"PC,5,,,,OK", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const BatteryInfo b = parse_battery(with_line(c.line));
    EXPECT_EQ(b.condition, "No Battery Detected");
    EXPECT_EQ(b.health_grade, "N/A");
    EXPECT_EQ(b.recommendation, "No battery detected — this may be a desktop computer.");
    // Capacity is reported as 100 even where the line says 60000 of 50000.
    EXPECT_EQ(b.max_capacity_percent, 100u);
    EXPECT_EQ(b.current_charge_percent, 0u);
    EXPECT_EQ(b.is_charging, c.charging);
    EXPECT_EQ(b.cycle_count, 0u);
  }
}

using BatteryTools = testing::FakeTools;

// The fake WMIC answers only this exact argument string, so the test also pins the query. Its line
// gives 45000/50000, which is 90 and Excellent.
TEST_F(BatteryTools, RunsTheBatteryQuery) {
  testing::write_answering_program(
      bin, "WMIC",
      {{"Path Win32_Battery Get EstimatedChargeRemaining,DesignCapacity,FullChargeCapacity,Status,BatteryStatus "
        "/format:csv",
        with_line("LAPTOP,2,50000,57,45000,OK")}});
  EXPECT_EQ(dump_compact(Json(get_battery_info())),
            "{\"cycle_count\":0,\"max_capacity_percent\":90,\"condition\":\"Normal\",\"is_charging\":true,"
            "\"current_charge_percent\":57,\"health_grade\":\"Excellent\","
            "\"recommendation\":\"Battery is healthy at 90% capacity.\"}");
}

// With no WMIC written, the probe gets no answer and reports no battery, not charging.
TEST_F(BatteryTools, NoToolIsNoBattery) {
  const BatteryInfo b = get_battery_info();
  EXPECT_EQ(b.condition, "No Battery Detected");
  EXPECT_FALSE(b.is_charging);
}

}  // namespace
}  // namespace quorvane::probes
