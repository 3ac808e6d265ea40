#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/json.h"
#include "probes/duplicates.h"
#include "scan_test_support.h"
#include "scanner/drilldown.h"
#include "scanner/large_files.h"
#include "scanner/location_scan.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::make_sparse_file;
using quorvane::testing::ScopedBindMount;
using quorvane::testing::ScopedTmpfs;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A location whose one folder holds, besides 2 MiB of its own, other file
// systems at every depth the measurement treats apart (the first levels, the
// level where the walk splits, below it): tmpfs mounts, bind mounts of an
// outside folder of the same file system, and a file bound over a file. The
// location itself also holds a tmpfs and a bind mount as entries.
class MountsBelowItems : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sparse_file(project / "own.bin", 2 * MiB);
    make_sparse_file(outside / "far.bin", 5 * MiB);
    make_sparse_file(t.path() / "outside-file.bin", 7 * MiB);
    write_file(project / "bound-file.bin", "");
    for (const fs::path& at : {project / "tmp", project / "a" / "b" / "tmp3", project / "a" / "b" / "c" / "tmp4",
                               loc / "mounted"})
      tmpfs.push_back(std::make_unique<ScopedTmpfs>(at, 4));
    for (const fs::path& at : {project / "bound", project / "a" / "b" / "bound3", project / "a" / "b" / "c" / "bound4",
                               loc / "bound"})
      binds.push_back(std::make_unique<ScopedBindMount>(outside, at));
    binds.push_back(std::make_unique<ScopedBindMount>(t.path() / "outside-file.bin", project / "bound-file.bin"));
    for (const auto& m : tmpfs)
      if (!m->mounted()) return skip_reason("a tmpfs: " + m->error());
    for (const auto& m : binds)
      if (!m->mounted()) return skip_reason("a bind mount: " + m->error());
    for (const fs::path& at : {project / "tmp", project / "a" / "b" / "tmp3", project / "a" / "b" / "c" / "tmp4"})
      make_sparse_file(at / "inner.bin", 3 * MiB);
    make_sparse_file(loc / "mounted" / "media.bin", 9 * MiB);
  }
  void skip_reason(const std::string& what) { reason = "cannot mount " + what + " (needs root)"; }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  SystemState state;
  fs::path loc = t.path() / "loc";
  fs::path project = loc / "Documents";
  fs::path outside = t.path() / "outside";
  std::vector<std::unique_ptr<ScopedTmpfs>> tmpfs;
  std::vector<std::unique_ptr<ScopedBindMount>> binds;
  std::optional<std::string> reason;
};

#define SKIP_UNLESS_MOUNTED() \
  if (reason) GTEST_SKIP() << *reason

// The scan counts only the project's own bytes, and a mount point in the
// location is no item of it; a location that is itself another file system
// is scanned as its own start.
TEST_F(MountsBelowItems, TheScanCountsOnlyTheItemsOwnFileSystem) {
  SKIP_UNLESS_MOUNTED();
  auto items = scan_location(loc, "Developer", "Projects", state);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Documents");
  EXPECT_EQ(items[0].size_bytes, 2 * MiB);
  EXPECT_EQ(items[0].file_count, 1u);

  auto inside = scan_location(loc / "mounted", "Developer", "Media", state);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].name, "media.bin");
  EXPECT_EQ(inside[0].size_bytes, 9 * MiB);
}

TEST_F(MountsBelowItems, TheDrillDownCountsOnlyTheChildsOwnFileSystem) {
  SKIP_UNLESS_MOUNTED();
  auto children = get_item_children(loc.string());
  ASSERT_TRUE(children) << children.error();
  ASSERT_EQ(children.value().size(), 1u);
  EXPECT_EQ(children.value()[0].name, "Documents");
  EXPECT_EQ(children.value()[0].size_bytes, 2 * MiB);

  // One level down the mount points are children, and none is listed.
  auto below = get_item_children(project.string());
  ASSERT_TRUE(below) << below.error();
  ASSERT_EQ(below.value().size(), 1u);
  EXPECT_EQ(below.value()[0].name, "own.bin");

  // A folder that is itself a mount is drilled into as its own start.
  auto mounted = get_item_children((loc / "mounted").string());
  ASSERT_TRUE(mounted) << mounted.error();
  ASSERT_EQ(mounted.value().size(), 1u);
  EXPECT_EQ(mounted.value()[0].size_bytes, 9 * MiB);
}

// The large-file search and the duplicates probe keep to the file system of
// each folder they start from, too.
TEST_F(MountsBelowItems, LargeFilesAndCopiesOnlyOnTheFoldersOwnFileSystem) {
  SKIP_UNLESS_MOUNTED();
  quorvane::testing::ScopedEnv home{{{"HOME", loc.string()}}};
  std::vector<std::string> large;
  for (const auto& f : find_large_files(1)) large.push_back(f.name);
  EXPECT_EQ(large, std::vector<std::string>{"own.bin"});

  // A copy of a file of the folder's own, on a file system mounted below it.
  make_sparse_file(project / "tmp" / "own copy.bin", 2 * MiB);
  EXPECT_TRUE(probes::find_duplicates({project}).empty());
}

}  // namespace

namespace {

using quorvane::testing::answer_within;
using quorvane::testing::StalledMount;

// Mounts that stopped answering, where a home's walks meet them: one in the
// Downloads location itself, one inside an item of it (with a link to it
// beside the item), and one in a project below the depth where a folder's
// walk is split over the pool. Each command answers as it does for any other
// mount: without what is mounted, and without waiting for it.
class StalledMountsInTheHome : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sparse_file(home / "Downloads" / "item" / "own.bin", 2 * MiB);
    make_sparse_file(home / "Documents" / "project" / "a" / "b" / "c" / "d" / "own.bin", 3 * MiB);
    make_sparse_file(shared / "theirs.bin", 5 * MiB);
    // A copy of a file of the share's, beside the item: no duplicate of it.
    make_sparse_file(home / "Downloads" / "item" / "copy.bin", 5 * MiB);
    fs::create_directories(home / "Downloads" / "direct");
    fs::create_symlink(home / "Downloads" / "item" / "share", home / "Downloads" / "to-share");
    for (const fs::path& at : {home / "Downloads" / "direct", home / "Downloads" / "item" / "share",
                               home / "Documents" / "project" / "a" / "b" / "c" / "d" / "share"}) {
      mounts.push_back(std::make_unique<StalledMount>(shared, at));
      if (!mounts.back()->stalled()) return skip(mounts.back()->reason());
    }
  }
  void skip(const std::string& why) { reason = why; }

  // The command's reply, failing the test when it did not answer in time.
  Json run(const std::string& command, const std::string& args = "") {
    auto a = answer_within(std::chrono::seconds(20), command, args,
                           {{"HOME", home.string()}, {"PATH", tools.path_value()}});
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    if (!a.answered) return Json();
    return Json::parse(a.reply);
  }

  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  fs::path home = t.path() / "home";
  fs::path shared = t.path() / "shared";
  std::vector<std::unique_ptr<StalledMount>> mounts;  // after `t`: gone before it is
  std::optional<std::string> reason;
};

#define SKIP_UNLESS_STALLED() \
  if (reason) GTEST_SKIP() << *reason

std::vector<std::pair<std::string, std::uint64_t>> names_and_sizes(const Json& items) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& i : items) out.emplace_back(i["name"].get<std::string>(), i["size_bytes"].get<std::uint64_t>());
  return out;
}

TEST_F(StalledMountsInTheHome, EveryWalkingCommandAnswersWithoutWhatIsMounted) {
  SKIP_UNLESS_STALLED();
  using Sizes = std::vector<std::pair<std::string, std::uint64_t>>;
  for (const char* command : {"scan_storage", "scan_storage_with_progress"}) {
    Json scan = run(command);
    if (scan.is_null()) continue;
    ASSERT_TRUE(scan["ok"].get<bool>()) << scan.dump();
    Sizes items;
    for (const auto& i : scan["value"]["items"])
      if (i["category"] == "Downloads" || i["category"] == "Documents") items.emplace_back(i["name"], i["size_bytes"]);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (Sizes{{"item", 7 * MiB}, {"project", 3 * MiB}})) << command;
  }

  Json downloads = run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
  if (!downloads.is_null()) EXPECT_EQ(names_and_sizes(downloads["value"]), (Sizes{{"item", 7 * MiB}})) << downloads.dump();
  Json item = run("get_item_children", Json{{"path", (home / "Downloads" / "item").string()}}.dump());
  if (!item.is_null()) {
    EXPECT_EQ(names_and_sizes(item["value"]), (Sizes{{"copy.bin", 5 * MiB}, {"own.bin", 2 * MiB}})) << item.dump();
  }

  Json large = run("find_large_files", R"({"minSizeMb":1})");
  if (!large.is_null()) {
    ASSERT_TRUE(large["ok"].get<bool>()) << large.dump();
    Sizes found;
    for (const auto& f : large["value"]) found.emplace_back(f["name"], f["size_bytes"]);
    EXPECT_EQ(found, (Sizes{{"copy.bin", 5 * MiB}, {"own.bin", 2 * MiB}}));
  }

  Json copies = run("detect_duplicates");
  if (!copies.is_null()) EXPECT_EQ(copies, Json::parse(R"({"ok":true,"value":[]})"));
}

}  // namespace
