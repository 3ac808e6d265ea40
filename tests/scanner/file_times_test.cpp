// File times beyond what a time point holds (after 2262, before 1678), through
// the scan, the drill-down and the large-file search: a far-future time stays
// in the future and a far-past one stays old.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/json.h"
#include "scan_test_support.h"
#include "support/scoped_mount.h"

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::testing::invoke;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr const char* kNow = "2026-01-01T00:00:00Z";
// Whole days from 1677-09-21T00:12:43.145224192Z, the earliest moment a time
// point holds, to kNow.
constexpr std::uint64_t kDaysSinceEarliest = 127'205;

std::int64_t seconds_of(std::chrono::year_month_day day) {
  return std::chrono::sys_days(day).time_since_epoch() / std::chrono::seconds(1);
}

// Sets both times of `p`; false when the file system kept something else.
bool set_times(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && st.st_atim.tv_sec == seconds && st.st_mtim.tv_sec == seconds;
}

struct Expected {
  Json download_days;  // the scan's last_accessed_days of the Downloads file
  std::string download_verdict;
  std::string download_reason;
  std::string download_safety;
  int download_score;
  std::string desktop_verdict;
  std::string desktop_safety;
  std::string videos_verdict;
  std::uint64_t large_file_days;
};

class FileTimes : public ::testing::Test {
 protected:
  // A home with a Downloads file, a Desktop folder and a Videos folder, every
  // time of their entries set to `seconds`; false when the file system below
  // `home` cannot hold that time.
  bool make_home(std::int64_t seconds) {
    make_sparse_file(home / "Downloads" / "old.iso", 2 * MiB);
    make_sparse_file(home / "Desktop" / "notes" / "draft.bin", 2 * MiB);
    make_sparse_file(home / "Videos" / "clips" / "clip.mkv", 3 * MiB);
    // Files before the folders holding them: writing a file touches its folder.
    for (const fs::path& p : {home / "Downloads" / "old.iso", home / "Desktop" / "notes" / "draft.bin",
                              home / "Videos" / "clips" / "clip.mkv", home / "Desktop" / "notes",
                              home / "Videos" / "clips"}) {
      if (!set_times(p, seconds)) return false;
    }
    return true;
  }

  Json run(const std::string& command, const std::string& args = "") {
    auto r = invoke(command, args,
                    {{"HOME", home.string()}, {"PATH", tools.path_value()}, {"QUORVANE_TEST_NOW", kNow}});
    Json reply = Json::parse(r.reply(), nullptr, false);
    EXPECT_TRUE(!reply.is_discarded() && reply["ok"] == true) << r.reply();
    return reply.is_discarded() ? Json() : reply["value"];
  }

  static const Json& named(const Json& items, const std::string& name) {
    static const Json none;
    for (const auto& i : items)
      if (i["name"] == name) return i;
    ADD_FAILURE() << "no item " << name;
    return none;
  }

  void expect_answers(const Expected& want) {
    const Json scan = run("scan_storage");
    const Json& download = named(scan["items"], "old.iso");
    EXPECT_EQ(download["last_accessed_days"], want.download_days);
    EXPECT_EQ(download["verdict"], want.download_verdict);
    EXPECT_EQ(download["verdict_reason"], want.download_reason);
    EXPECT_EQ(download["safety"], want.download_safety);
    EXPECT_EQ(download["safety_score"], want.download_score);
    const Json& desktop = named(scan["items"], "notes");
    EXPECT_EQ(desktop["verdict"], want.desktop_verdict);
    EXPECT_EQ(desktop["safety"], want.desktop_safety);
    EXPECT_EQ(named(scan["items"], "clips")["verdict"], want.videos_verdict);

    // Drill-down children carry no age and no folder facts, and keep their
    // place: the Desktop's rule judges them by their own times as it judges
    // the scanned folder.
    const Json children = run("get_item_children", Json{{"path", (home / "Desktop").string()}}.dump());
    const Json& child = named(children, "notes");
    EXPECT_EQ(child["last_accessed_days"], nullptr);
    EXPECT_EQ(child["verdict"], want.desktop_verdict);

    const Json large = run("find_large_files", R"({"minSizeMb":1})");
    ASSERT_EQ(large.size(), 2u) << large.dump();
    for (const auto& f : large) EXPECT_EQ(f["last_accessed_days"], want.large_file_days) << f["name"];
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
};

TEST_F(FileTimes, AFarFutureTimeOnTheDiskStaysInTheFuture) {
  using namespace std::chrono;
  if (!make_home(seconds_of(year(2400) / 1 / 1))) {
    GTEST_SKIP() << "the file system under " << home << " does not keep the year 2400";
  }
  // No age: the youngest band of each rule, null or 0 where the reply has a day count.
  expect_answers({nullptr, "\u26a0\ufe0f RECENTLY USED \u2014 Check before cleaning",
                  "Accessed 0 days ago. You may still be actively using this file.", "Review", 4,
                  "\U0001F6AB NO \u2014 This is your active data", "Review",
                  "\u26a0\ufe0f REVIEW \u2014 Unknown purpose", 0});
}

TEST_F(FileTimes, AFarPastTimeOnATmpfsStaysOld) {
  using namespace std::chrono;
  quorvane::testing::ScopedTmpfs mount(home, 64);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  if (!make_home(seconds_of(year(1600) / 1 / 1))) GTEST_SKIP() << "the tmpfs does not keep the year 1600";
  // Counted from the earliest moment a time point holds.
  expect_answers({kDaysSinceEarliest, "\u2705 YES \u2014 Not opened in 3+ months",
                  "You downloaded this 127205 days ago and haven't opened it since. It's either a one-time download "
                  "or something you forgot about.",
                  "Safe", 9,
                  "\U0001F4E6 ARCHIVE \u2014 Not opened in over a year", "Archive",
                  "\u26a0\ufe0f PROBABLY SAFE \u2014 Inactive for 6+ months", kDaysSinceEarliest});
}

}  // namespace
