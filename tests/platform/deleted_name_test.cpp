// The system writes " (deleted)" after the path of a removed folder in its
// record of an open handle. A folder of the user's may bear such a name: it
// is still a folder in its place, and the walks keep out of what is mounted
// in it by the mount table, as they do in any other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/json.h"
#include "platform/mounts.h"
#include "scanner/scan_test_support.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(PlaceOfAnOpenFolder, ANameEndingAsTheSystemMarksARemovedFolderIsStillItsPlace) {
  testing::TempDir t;
  const fs::path base = fs::canonical(t.path());
  const fs::path named = base / "Old photos (deleted)";
  fs::create_directories(named);
  platform::UniqueFd held(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  EXPECT_EQ(platform::path_of_open(held.get()), std::optional<std::string>(named.native()));

  // Removed, and its old place taken by a folder of the name the system
  // now shows for it: it has no place.
  const fs::path gone = base / "gone";
  fs::create_directories(gone);
  platform::UniqueFd removed(::open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(removed.get(), 0);
  fs::remove(gone);
  EXPECT_EQ(platform::path_of_open(removed.get()), std::nullopt);
  fs::create_directories(base / "gone (deleted)");
  EXPECT_EQ(platform::path_of_open(removed.get()), std::nullopt);
}

// A stalled mount in such a folder, in the Downloads and in an old project:
// every command answers at once, without what is mounted, as it does for a
// folder of any other name.
class StalledMountInADeletedName : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(photos / "own.jpg", std::string(2 * MiB, 'p'));
    write_file(project / "package.json", "{}");
    testing::make_sparse_file(project / "data.bin", 60'000'000);
    for (const fs::path& p : {project / "package.json", project / "data.bin"}) testing::set_age_days(p, 200, 200);
    fs::create_directories(t.path() / "Archive");
    testing::make_sparse_file(shared / "theirs.bin", 5 * MiB);
    for (const fs::path& at : {photos / "share", project / "share"}) {
      mounts.push_back(std::make_unique<testing::StalledMount>(shared, at));
      if (!mounts.back()->stalled()) return skip(mounts.back()->reason());
    }
  }
  void skip(const std::string& why) { reason = why; }

  Json run(const std::string& command, const std::string& args = "") {
    auto a = testing::answer_within(std::chrono::seconds(20), command, args,
                                    {{"HOME", home.string()}, {"PATH", tools.path_value()}});
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    if (!a.answered) return Json();
    return Json::parse(a.reply);
  }

  testing::TempDir t;
  testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
  fs::path photos = home / "Downloads" / "Old photos (deleted)";
  fs::path project = home / "Projects" / "Old app (deleted)";
  fs::path shared = t.path() / "shared";
  std::vector<std::unique_ptr<testing::StalledMount>> mounts;  // after `t`: gone before it is
  std::optional<std::string> reason;
};

using Sizes = std::vector<std::pair<std::string, std::uint64_t>>;

TEST_F(StalledMountInADeletedName, EveryCommandAnswersWithoutWhatIsMounted) {
  if (reason) GTEST_SKIP() << *reason;
  Json scan = run("scan_storage");
  if (!scan.is_null()) {
    ASSERT_TRUE(scan["ok"].get<bool>()) << scan.dump();
    Sizes items;
    for (const auto& i : scan["value"]["items"])
      if (i["category"] == "Downloads") items.emplace_back(i["name"], i["size_bytes"]);
    EXPECT_EQ(items, (Sizes{{"Old photos (deleted)", 2 * MiB}}));
  }

  Json children = run("get_item_children", Json{{"path", photos.string()}}.dump());
  if (!children.is_null()) {
    ASSERT_TRUE(children["ok"].get<bool>()) << children.dump();
    Sizes found;
    for (const auto& c : children["value"]) found.emplace_back(c["name"], c["size_bytes"]);
    EXPECT_EQ(found, (Sizes{{"own.jpg", 2 * MiB}}));
  }

  Json moved = run("vault_move", Json{{"path", photos.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump());
  if (!moved.is_null()) {
    EXPECT_EQ(moved, (Json{{"ok", false},
                           {"error", "Refusing to move " + photos.string() + ": it holds the mounted file system " +
                                         (photos / "share").string() + "; unmount it first"}}));
  }

  Json candidates = run("find_archive_candidates");
  if (!candidates.is_null()) {
    ASSERT_EQ(candidates["value"].size(), 1u) << candidates.dump();
    EXPECT_EQ(candidates["value"][0]["name"], "Old app (deleted)");
    EXPECT_EQ(candidates["value"][0]["size_bytes"], 60'000'002u);
  }

  Json archived = run("archive_project", Json{{"sourcePath", project.string()},
                                              {"destinationDir", (t.path() / "Archive").string()}}.dump());
  if (!archived.is_null()) {
    EXPECT_EQ(archived, (Json{{"ok", false},
                              {"error", "copy failed: " + (project / "share").string() +
                                            " is where another file system is mounted; unmount it first"}}));
  }
  EXPECT_TRUE(fs::is_empty(t.path() / "Archive"));
  EXPECT_TRUE(fs::exists(photos / "own.jpg"));
}

}  // namespace
}  // namespace quorvane
