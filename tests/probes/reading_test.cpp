#include <gtest/gtest.h>

#include "probes/reading.h"

namespace quorvane::probes {
namespace {

TEST(ParseDecimal, PlainNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12", 12},       {"+12", 12},         {"-3.5", -3.5},      {"0.25", 0.25},     {"1e2", 100},
      {"2.5E-1", 0.25}, {"5.", 5},           {".5", 0.5},         {"", std::nullopt}, {"+", std::nullopt},
      {".", std::nullopt}, {"1e", std::nullopt}, {"+-1", std::nullopt}, {"12 ", std::nullopt},
      {"0x10", std::nullopt}, {"inf", std::nullopt}, {"NaN", std::nullopt}, {"1e999", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
}

}  // namespace
}  // namespace quorvane::probes
