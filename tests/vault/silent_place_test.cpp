// An item in a folder whose file system stopped answering: the move refuses
// it within a few seconds, names the place, and the next move runs. Run in a
// child with a time limit, so that a move that waits fails the test.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/json.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::vault::test {
namespace {

TEST(SilentPlaces, AnItemWhereNothingAnswersIsRefusedAndNamed) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path downloads = home / "Downloads";
  const fs::path shared = tmp.path() / "shared";
  testing::write_file(shared / "theirs.txt", "theirs");
  testing::write_file(downloads / "own.txt", "mine");
  const std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  auto run = [&](const std::string& command, const std::string& args = "") {
    auto a = testing::answer_within(std::chrono::seconds(20), command, args, env);
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    return a.answered ? Json::parse(a.reply) : Json();
  };
  auto move_args = [](const fs::path& p) {
    return Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump();
  };
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  testing::StalledMount share(shared, downloads / "share");
  if (!share.stalled()) GTEST_SKIP() << share.reason();

  for (const fs::path& item : {downloads / "share" / "theirs.txt", downloads / "share" / "sub" / "deeper"}) {
    Json refused = run("vault_move", move_args(item));
    if (refused.is_null()) continue;
    EXPECT_EQ(refused, (Json{{"ok", false},
                             {"error", "Refusing to move " + item.string() + ": " +
                                           (downloads / "share").string() +
                                           " does not answer (the file system it lies on stopped responding)"}}));
  }
  // The next command runs, and moves what lies beside the share.
  Json moved = run("vault_move", move_args(downloads / "own.txt"));
  if (!moved.is_null()) EXPECT_EQ(moved["ok"], true) << moved.dump();
  EXPECT_FALSE(fs::exists(downloads / "own.txt"));
}

}  // namespace
}  // namespace quorvane::vault::test
