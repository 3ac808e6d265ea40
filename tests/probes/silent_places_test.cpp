// A browser's cache folder on a share that stopped answering: the probe
// answers without it and measures the others. Run in a child with a time
// limit, so that a probe that waits on the share fails the test.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/json.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::probes {
namespace {

TEST(SilentBrowserCaches, ACacheFolderThatDoesNotAnswerIsLeftOut) {
  testing::TempDir t;
  const fs::path home = t.path() / "home";
  const fs::path shared = t.path() / "shared";
  testing::make_sparse_file(shared / "Google" / "Chrome" / "data", 4000);
  const fs::path kept = home / "Library" / "Application Support" / "Google" / "Chrome" / "Default" / "Cache";
  testing::make_sparse_file(kept / "data", 1000);
  testing::StalledMount caches(shared, home / "Library" / "Caches");
  if (!caches.stalled()) GTEST_SKIP() << caches.reason();
  for (int run = 0; run < 2; ++run) {
    auto a = testing::answer_within(std::chrono::seconds(20), "detect_browser_caches", "",
                                    {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(a.answered) << "detect_browser_caches did not answer within 20 s";
    const Json reply = Json::parse(a.reply, nullptr, false);
    ASSERT_EQ(reply["ok"], true) << a.reply;
    ASSERT_EQ(reply["value"].size(), 1u) << a.reply;
    EXPECT_EQ(reply["value"][0]["browser"], "Chrome Cache Data");
    EXPECT_EQ(reply["value"][0]["size_bytes"], 1000);
  }
}

}  // namespace
}  // namespace quorvane::probes
