// The bounded first look at a place: a place that answers (existing or not)
// answers, one on a file system that stopped answering does not, and is
// named by its mount point. Every look runs under a guard, so that one that
// hangs fails the test instead of holding it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/reach.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::platform {
namespace {

// `f`'s value, or none when it did not come back within 20 s (it is then
// left running: the stalled mount's end lets it go).
template <class T>
std::optional<T> within_guard(std::function<T()> f) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::thread([promise, f] { promise->set_value(f()); }).detach();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(PlaceAnswers, WhatAnswersAndWhatDoesNot) {
  testing::TempDir t;
  testing::write_file(t.path() / "folder" / "file.txt", "x");
  const fs::path mount = t.path() / "share";
  testing::StalledMount share(t.path() / "shared", mount);
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  const std::vector<std::string> paths = {(t.path() / "folder").string(), (t.path() / "folder" / "file.txt").string(),
                                          (t.path() / "missing").string(), mount.string(), (mount / "deeper").string()};
  auto answers = within_guard<std::vector<bool>>([&] { return platform::places_answer(paths); });
  ASSERT_TRUE(answers) << "the looks did not come back";
  EXPECT_EQ(*answers, (std::vector<bool>{true, true, true, false, false}));
  // A second look at the silent share is answered at once from the one
  // still out, and one at a place beside it still answers.
  auto again = within_guard<std::vector<bool>>([&] {
    return platform::places_answer({mount.string(), (t.path() / "folder").string()});
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::vector<bool>{false, true}));
  const std::string named = fs::canonical(t.path()).string() + "/share";
  EXPECT_EQ(platform::silent_place(named + "/deeper/still"), named);
  EXPECT_EQ(platform::silent_place_text(named + "/deeper"),
            named + " does not answer (the file system it lies on stopped responding)");
  // Off any mount, the path itself is named.
  EXPECT_EQ(platform::silent_place((t.path() / "folder").string()), (t.path() / "folder").string());
}

TEST(PlaceAnswers, KindsOfFileSystemThatMayStopAnswering) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse", "fuse.sshfs", "fuse.bindfs", "fuseblk", "9p", ""})
    EXPECT_TRUE(platform::may_stop_answering(type)) << type;
  for (const char* type : {"ext4", "tmpfs", "overlay", "btrfs", "xfs", "proc", "ramfs"})
    EXPECT_FALSE(platform::may_stop_answering(type)) << type;
}

}  // namespace
}  // namespace quorvane::platform
