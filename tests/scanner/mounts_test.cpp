#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "probes/duplicates.h"
#include "scan_test_support.h"
#include "scanner/drilldown.h"
#include "scanner/large_files.h"
#include "scanner/location_scan.h"
#include "support/scoped_mount.h"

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
