// The bounded first look at a place: a place that answers (existing or not)
// answers, one on a file system that stopped answering does not, and is
// named by its mount point. Every look runs under a guard, so that one that
// hangs fails the test instead of holding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/left_out.h"
#include "platform/mounts.h"
#include "platform/reach.h"
#include "support/scoped_mount.h"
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

// A look that hangs is known by the file system it hung in, reached through
// a link: the home on a file system of its own, a link in it to a share
// whose server is stopped. The link's look names the share, and every other
// place of the home, and the home itself, still answers in the same process.
// A look lists the folder it looks at; the age of a folder is read from its
// access time, so the look must leave that time as it was.
TEST(PlaceAnswers, ALookLeavesTheFoldersAccessTimeAsItWas) {
  testing::TempDir t;
  const std::filesystem::path old = t.path() / "old";
  std::filesystem::create_directories(old / "inner");
  const time_t then = ::time(nullptr) - 10 * 86400;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  ASSERT_TRUE(place_answers(old.string()));
  ASSERT_EQ(places_answer({old.string()}), std::vector<bool>{true});
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, then);
}

TEST(PlaceAnswers, ALinkToASilentShareSilencesNothingElse) {
  testing::TempDir t;
  const fs::path home = t.path() / "home";
  testing::ScopedTmpfs home_fs(home, 8);
  if (!home_fs.mounted()) GTEST_SKIP() << "cannot mount here: " << home_fs.error();
  testing::write_file(home / "Documents" / "notes.txt", "x");
  const fs::path share = t.path() / "nas";
  testing::StalledMount nas(t.path() / "shared", share);
  if (!nas.stalled()) GTEST_SKIP() << nas.reason();
  fs::create_directories(home / "Downloads");
  fs::create_directory_symlink("../../nas", home / "Downloads" / "nas-link");
  fs::create_symlink(share / "deeper", home / "Downloads" / "deep-link");

  const std::string link = (home / "Downloads" / "nas-link").string();
  auto first = within_guard<std::vector<bool>>([&] { return platform::places_answer({link}); });
  ASSERT_TRUE(first) << "the look did not come back";
  EXPECT_EQ(*first, std::vector<bool>{false});
  EXPECT_EQ(platform::silent_place(link), share.string());
  EXPECT_EQ(platform::silent_place_text(link),
            share.string() + " does not answer (the file system it lies on stopped responding)");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto started = std::chrono::steady_clock::now();
    auto others = within_guard<std::vector<std::optional<std::string>>>([&] {
      return platform::silent_places({(home / "Documents").string(), (home / "Downloads").string(), home.string(),
                                      (home / "Documents" / "notes.txt").string(),
                                      (home / "Downloads" / "deep-link").string(), link});
    });
    ASSERT_TRUE(others);
    EXPECT_EQ(*others, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                 share.string(), share.string()}));
    // The share is known silent: nothing waits for it again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

// A share unmounted while a look at it still hangs, and another mounted at
// its place: the new one is looked at afresh.
TEST(PlaceAnswers, AShareMountedAgainIsLookedAtAfresh) {
  testing::TempDir t;
  testing::write_file(t.path() / "fresh" / "file.txt", "x");
  const fs::path share = t.path() / "share";
  testing::StalledMount old_share(t.path() / "shared", share);
  if (!old_share.stalled()) GTEST_SKIP() << old_share.reason();
  auto before = within_guard<std::vector<bool>>([&] { return platform::places_answer({share.string()}); });
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, std::vector<bool>{false});
  ASSERT_TRUE(old_share.detach());
  testing::ScopedBindMount fresh(t.path() / "fresh", share);
  ASSERT_TRUE(fresh.mounted()) << fresh.error();
  auto after = within_guard<std::vector<bool>>([&] {
    return platform::places_answer({share.string(), (share / "file.txt").string()});
  });
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (std::vector<bool>{true, true}));
}

// A share that wakes after a few seconds (a disk spinning up, a server
// coming back) is slow, not dead: the look waits for it.
TEST(PlaceAnswers, AShareThatWakesAfterSomeSecondsAnswers) {
  for (int wakes_after : {4, 6}) {
    SCOPED_TRACE(wakes_after);
    testing::TempDir t;
    testing::write_file(t.path() / "shared" / "file.txt", "x");
    const fs::path share = t.path() / "share";
    testing::StalledMount sleepy(t.path() / "shared", share);
    if (!sleepy.stalled()) GTEST_SKIP() << sleepy.reason();
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::seconds(wakes_after));
      sleepy.resume();
    });
    const auto started = std::chrono::steady_clock::now();
    auto answers = within_guard<std::vector<bool>>([&] {
      return platform::places_answer({share.string(), (share / "file.txt").string()});
    });
    waker.join();
    ASSERT_TRUE(answers);
    EXPECT_EQ(*answers, (std::vector<bool>{true, true}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(wakes_after) - std::chrono::milliseconds(200));
  }
}

// A look knows a mount by the number the kernel gives it, from the table
// before it reaches the mount and from its open folder after: both agree,
// and a mount made afresh at the same place has another.
TEST(PlaceAnswers, TheTableAndAnOpenFolderNumberAMountAlike) {
  testing::TempDir t;
  const fs::path dir = t.path() / "m";
  // The number of the mount seen at `dir`: from an open folder, and from the table.
  auto numbers = [&] {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string info = testing::read_all("/proc/self/fdinfo/" + std::to_string(fd));
    ::close(fd);
    const size_t at = info.find("mnt_id:");
    const unsigned long open_id = at == std::string::npos ? 0 : std::strtoul(info.c_str() + at + 7, nullptr, 10);
    auto table = platform::MountTable::current();
    const platform::MountPoint* point = table ? table->at(dir.string()) : nullptr;
    return std::pair<unsigned long, unsigned long>{open_id, point ? point->id : 0};
  };
  testing::ScopedTmpfs first(dir, 1);
  if (!first.mounted()) GTEST_SKIP() << "cannot mount here: " << first.error();
  const auto one = numbers();
  EXPECT_NE(one.first, 0u);
  EXPECT_EQ(one.first, one.second);
  // Another mounted over it while it still exists: another number.
  testing::ScopedTmpfs second(dir, 1);
  ASSERT_TRUE(second.mounted());
  const auto two = numbers();
  EXPECT_EQ(two.first, two.second);
  EXPECT_NE(two.first, one.first);
}

// Within a command, what is left out is kept once per place; outside one,
// nothing is kept.
TEST(LeftOut, OneRecordPerCommand) {
  platform::note_left_out("/nowhere", "does not answer");
  {
    platform::LeftOutRecord record;
    EXPECT_TRUE(record.places().empty());
    {
      platform::LeftOutRecord inner;  // within a command the command's own record holds
      platform::note_left_out("/a", "does not answer");
      std::thread([] { platform::note_left_out("/b", "stopped answering"); }).join();
      platform::note_left_out("/a", "does not answer");
    }
    ASSERT_EQ(record.places().size(), 2u);
    EXPECT_EQ(record.places()[0].place, "/a");
    EXPECT_EQ(record.places()[1].place, "/b");
    EXPECT_EQ(record.places()[1].reason, "stopped answering");
  }
  platform::LeftOutRecord next;
  EXPECT_TRUE(next.places().empty());
}

TEST(PlaceAnswers, KindsOfFileSystemThatMayStopAnswering) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse", "fuse.sshfs", "fuse.bindfs", "fuseblk", "9p", ""})
    EXPECT_TRUE(platform::may_stop_answering(type)) << type;
  for (const char* type : {"ext4", "tmpfs", "overlay", "btrfs", "xfs", "proc", "ramfs"})
    EXPECT_FALSE(platform::may_stop_answering(type)) << type;
}

}  // namespace
}  // namespace quorvane::platform
