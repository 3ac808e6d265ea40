#include "platform/mounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/walk.h"
#include "support/scoped_mount.h"
#include "support/test_support.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;

// Lines as the kernel writes them: a blank, a tab, a line break and a
// backslash in a path are escaped; two mounts may stack on one place.
constexpr std::string_view kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /home/u/my\\040disk rw - tmpfs tmpfs rw\n"
    "31 22 0:26 / /home/u/tab\\011and\\012line\\134slash rw - tmpfs tmpfs rw\n"
    "32 22 8:1 /srv/data /home/u/Downloads/bound rw - ext4 /dev/sda1 rw\n"
    "33 32 0:27 / /home/u/Downloads/bound rw - tmpfs tmpfs rw\n"
    "34 22 0:28 / /home/u/Downloads-old rw - tmpfs tmpfs rw\n"
    "35 22 0:29 / /home/u/Downloads/a/deep/ rw - tmpfs tmpfs rw\n"
    "short line\n";

TEST(MountTable, ReadsMountPointsWithTheirEscapesAndTheLastOfAStack) {
  const MountTable table = MountTable::parse(kTable);
  struct Case {
    std::string path;
    const char* root;  // nullptr: no mount there
  } cases[] = {
      {"/", nullptr},
      {"/home/u/my disk", "/"},
      {"/home/u/my\\040disk", nullptr},
      {"/home/u/tab\tand\nline\\slash", "/"},
      {"/home/u/Downloads/bound", "/"},  // the tmpfs mounted over the bind mount
      {"/home/u/Downloads/a/deep", "/"},
      {"/home/u/Downloads/a", nullptr},
  };
  for (const Case& c : cases) {
    const MountPoint* m = table.at(c.path);
    EXPECT_EQ(m != nullptr, c.root != nullptr) << c.path;
    if (m && c.root) EXPECT_EQ(m->root, c.root) << c.path;
  }
  EXPECT_EQ(table.below("/home/u/Downloads"), (std::vector<std::string>{"a/deep", "bound"}));
  EXPECT_EQ(table.below("/home/u/Downloads/"), (std::vector<std::string>{"a/deep", "bound"}));
  EXPECT_TRUE(table.below("/home/u/Downloads/bound").empty());
  EXPECT_EQ(table.below("/").size(), 5u);
}

// A walk that keeps to its file system learns the mount points from the
// table by the place of its open start, whatever path it was given: a
// relative one, or one through a link; and a path the table escapes.
TEST(MountTable, AWalkLeavesOutWhatTheTableSaysIsMountedWhateverPathItWasGiven) {
  testing::TempDir t;
  const fs::path top = t.path() / "a b";
  make_sparse_file(top / "own.bin", 1000);
  testing::ScopedTmpfs tmpfs(top / "sub" / "m\tnt", 4);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << tmpfs.error();
  make_sparse_file(top / "sub" / "m\tnt" / "theirs.bin", 5000);
  fs::create_symlink(top, t.path() / "link");

  struct Case {
    std::string root;
    bool relative;
  } cases[] = {{top.string(), false}, {(t.path() / "link").string(), false}, {"a b", true}};
  for (const Case& c : cases) {
    const std::string cwd = fs::current_path().string();
    if (c.relative) fs::current_path(t.path());
    std::vector<std::string> seen;
    bool mount_seen = false;
    TreeWalkOptions options;
    options.dir_metadata = false;
    options.one_file_system = true;
    walk_tree(c.root, options, [&](const TreeEntry& e) {
      if (e.on_other_mount()) {
        mount_seen = true;
        EXPECT_FALSE(e.meta) << "a mount point was asked for its metadata";
      }
      if (e.is_file_like()) seen.emplace_back(e.name);
      return Visit::Continue;
    });
    EXPECT_EQ(tree_size(c.root), 1000u) << c.root;
    if (c.relative) fs::current_path(cwd);
    EXPECT_EQ(seen, std::vector<std::string>{"own.bin"}) << c.root;
    EXPECT_TRUE(mount_seen) << c.root;
  }
}

TEST(MountTable, AnEntryOfAnOpenFolderIsLookedUpByTheFoldersOwnPlace) {
  testing::TempDir t;
  testing::ScopedTmpfs tmpfs(t.path() / "in" / "m", 4);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << tmpfs.error();
  fs::create_symlink(t.path() / "in", t.path() / "link");
  UniqueFd dir(::open((t.path() / "link").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  EXPECT_EQ(path_of_open(dir.get()), fs::canonical(t.path() / "in").string());
  EXPECT_TRUE(mount_at(dir.get(), "m").mount);
  EXPECT_FALSE(mount_at(dir.get(), "n").mount);
  EXPECT_TRUE(mount_at(dir.get(), "n").known);
  EXPECT_TRUE(mount_at_path((t.path() / "link" / "m").string()).mount);
  EXPECT_TRUE(MountsIn(dir.get()).holds("m"));
}

}  // namespace
}  // namespace quorvane::platform
