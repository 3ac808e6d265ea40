// The health log's folder on a share that stopped answering (the home, or
// the data folder XDG_DATA_HOME names): recording and reading the log refuse
// within the bound and name the share, never wait on it. Run in a child with
// a time limit, so that a command that waits fails the test.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/json.h"
#include "platform/reach.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::healthlog::test {
namespace {

// Long enough for a command that waits on the bound a few times over;
// one that waits on the share fails the test instead of holding it.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(5 * quorvane::platform::kPlaceAnswerBound);

struct LogCase {
  const char* what;
  bool xdg;  // the share is XDG_DATA_HOME; else the home
  const char* command;
  const char* args;
};

constexpr LogCase kLogCases[] = {
    {"the home", false, "record_health_snapshot",
     R"({"cpuPercent":10,"memoryPercent":20,"diskFreeBytes":1,"diskUsedBytes":2,"temperatureCelsius":null,)"
     R"("topProcess":"x","topProcessCpu":1,"overallState":"Healthy"})"},
    {"the home", false, "get_health_timeline", R"({"hours":24})"},
    {"the data folder", true, "record_health_snapshot",
     R"({"cpuPercent":10,"memoryPercent":20,"diskFreeBytes":1,"diskUsedBytes":2,"temperatureCelsius":null,)"
     R"("topProcess":"x","topProcessCpu":1,"overallState":"Healthy"})"},
    {"the data folder", true, "get_health_timeline", R"({"hours":24})"},
};

TEST(SilentPlaces, TheLogOnAShareThatStoppedIsRefusedAndNamed) {
  for (const LogCase& c : kLogCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.command);
    testing::TempDir tmp;
    const fs::path share_at = tmp.path() / (c.xdg ? "data" : "home");
    std::map<std::string, std::string> env{{"HOME", c.xdg ? (tmp.path() / "home").string() : share_at.string()},
                                           {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
    if (c.xdg) env["XDG_DATA_HOME"] = share_at.string();
    testing::StalledMount share(tmp.path() / "shared", share_at);
    if (!share.stalled()) GTEST_SKIP() << share.reason();
    const auto started = std::chrono::steady_clock::now();
    auto a = testing::answer_within(kLimit, c.command, c.args, env);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!a.answered) {
      ADD_FAILURE() << "no answer within the limit";
      continue;
    }
    EXPECT_LT(took, 3 * platform::kPlaceAnswerBound);
    const Json answer = Json::parse(a.reply, nullptr, false);
    EXPECT_EQ(answer["ok"], false) << a.reply;
    const std::string error = answer["error"].is_string() ? answer["error"].get<std::string>() : "";
    EXPECT_NE(error.find(share_at.string() + " does not answer"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvane::healthlog::test
