/*
 * Tests two reading helpers: parse_decimal, which accepts only text that is wholly a plain decimal
 * number, and env_folder, which turns an environment variable into an absolute folder path or into
 * nothing.
 */
#include <gtest/gtest.h>

#include "probes/reading.h"
#include "support/test_support.h"

namespace quorvane::probes {
namespace {

// The whole text must be an optional sign, digits with an optional point, and an optional complete
// exponent. Spaces, hex, commas, inf, NaN and out-of-range values such as 1e999 give nothing.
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

TEST(EnvFolder, OnlyFoldersThatCanBeFound) {
  struct Case {
    const char* value;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"/home/me/.config", std::filesystem::path("/home/me/.config")},
      {"C:\\Users\\me\\AppData\\Roaming", std::filesystem::path("/Users/me/AppData/Roaming")},
      {"relative/folder", std::nullopt},
      {"", std::nullopt},
      {"/bad\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    quorvane::testing::ScopedEnv env(std::map<std::string, std::string>{{"QUORVANE_TEST_FOLDER", c.value}});
    // A drive-letter path loses its drive and has its backslashes turned into slashes. Relative,
    // empty and malformed values give nothing.
    EXPECT_EQ(env_folder("QUORVANE_TEST_FOLDER"), c.folder);
  }
  quorvane::testing::ScopedEnv unset({}, {"QUORVANE_TEST_FOLDER"});
  // With the variable unset, env_folder also gives nothing.
  EXPECT_EQ(env_folder("QUORVANE_TEST_FOLDER"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::probes
