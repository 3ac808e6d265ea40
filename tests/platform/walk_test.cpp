#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/fd.h"
#include "platform/walk.h"
#include "support/scoped_mount.h"
#include "support/test_support.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Removes what `fd` holds by handles alone: the tree may be too deep for any
// full path to reach it.
void remove_below(int fd) {
  DIR* d = ::fdopendir(::dup(fd));
  ASSERT_NE(d, nullptr);
  std::vector<std::pair<std::string, bool>> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n, e->d_type == DT_DIR);
  }
  ::closedir(d);
  for (const auto& [n, dir] : names) {
    if (dir) {
      int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ASSERT_GE(sub, 0);
      remove_below(sub);
      ::close(sub);
    }
    ::unlinkat(fd, n.c_str(), dir ? AT_REMOVEDIR : 0);
  }
}

void write_at(int fd, const std::string& name, size_t size) {
  int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(f, 0);
  std::string content(size, 'x');
  ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(f);
}

// A tree whose full paths run far past what one path may hold: the walker
// goes by folder handles all the way, also coming back up to folders whose
// handles it gave up to stay within its limit.
TEST(TreeWalk, DeeperThanAnyPathCanReach) {
  TempDir t;
  const fs::path root = t.path() / "deep";
  fs::create_directory(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int top = ::dup(fd);
  const std::string name(200, 'n');
  std::uint64_t want = 0, want_files = 0;
  for (int level = 0; level < 40; ++level) {  // about 8,000 bytes of path
    // Several files beside each subfolder, so that some are listed after it.
    for (int k = 0; k < 4; ++k) {
      write_at(fd, "f" + std::to_string(k), static_cast<size_t>(level + 1));
      want += static_cast<std::uint64_t>(level + 1);
      ++want_files;
    }
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(sub, 0);
    ::close(fd);
    fd = sub;
  }
  ::close(fd);

  for (int max_open : {1, 3, 10}) {
    std::uint64_t got = 0, files = 0;
    int errors = 0;
    walk_tree(root.string(), {.max_depth = std::nullopt, .max_open = max_open, .dir_metadata = false},
              [&](const TreeEntry& e) {
                if (e.is_file_like() && e.meta) got += e.meta->size, ++files;
                return Visit::Continue;
              },
              [&](std::string_view, int) { ++errors; });
    EXPECT_EQ(got, want) << max_open;
    EXPECT_EQ(files, want_files) << max_open;
    EXPECT_EQ(errors, 0) << max_open;
  }
  remove_below(top);
  ::close(top);
}

// A folder whose handle the walker gave up is swapped for a link to another
// folder while the walk is below it: the walk goes on in the folder it was
// in, and never reads or enters the link's target.
TEST(TreeWalk, AFolderSwappedForALinkIsNeverFollowed) {
  TempDir t;
  const fs::path root = t.path() / "root";
  const fs::path outside = t.path() / "outside";
  fs::path deep = root / "a" / "b";
  for (int i = 0; i < 5; ++i) deep /= "c" + std::to_string(i);
  write_file(deep / "leaf", "1");
  std::uint64_t want = 1;
  for (const fs::path& dir : {root / "a", root / "a" / "b"}) {
    for (int k = 0; k < 20; ++k) {
      write_file(dir / ("f" + std::to_string(k)), "1");
      ++want;
    }
  }
  // The same names outside, bigger, and a folder under every name.
  for (int k = 0; k < 20; ++k) write_file(outside / ("f" + std::to_string(k)), std::string(1000, 'o'));
  write_file(outside / "b" / "inside-outside", std::string(1000, 'o'));
  write_file(outside / "c0" / "inside-outside", std::string(1000, 'o'));

  for (const std::string swapped : {"a", "a/b"}) {
    TempDir again;
    fs::copy(root, again.path() / "root", fs::copy_options::recursive);
    const fs::path r = again.path() / "root";
    std::uint64_t got = 0;
    bool done = false;
    walk_tree(r.string(), {.max_depth = std::nullopt, .max_open = 2, .dir_metadata = false}, [&](const TreeEntry& e) {
      if (e.is_file_like() && e.meta) {
        got += e.meta->size;
        EXPECT_NE(e.name, "inside-outside") << e.path();
      }
      if (e.name == "leaf" && !done) {
        done = true;
        fs::rename(r / swapped, r / (swapped + "-moved"));
        fs::create_directory_symlink(outside, r / swapped);
      }
      return Visit::Continue;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(got, want) << swapped;
  }
}


// A walk that keeps to one file system sees where another one (a tmpfs) or
// another mount of the same one (a bind mount) begins, and enters neither;
// without the option both are walked as before.
TEST(TreeWalk, KeepsToItsOwnFileSystem) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "own.txt", "1");
  write_file(tmp.path() / "outside" / "far.txt", "22");
  quorvane::testing::ScopedTmpfs other(root / "tmpfs", 4);
  quorvane::testing::ScopedBindMount bind(tmp.path() / "outside", root / "bound");
  if (!other.mounted() || !bind.mounted()) GTEST_SKIP() << "cannot mount here: " << other.error() << bind.error();
  write_file(root / "tmpfs" / "inner.txt", "333");

  for (const bool dir_metadata : {true, false}) {
    for (const bool keep : {true, false}) {
      TreeWalkOptions options;
      options.one_file_system = keep;
      options.dir_metadata = dir_metadata;
      std::set<std::string> seen, other_mounts;
      auto visit = [&](const TreeEntry& e) {
        if (e.depth > 0) seen.insert(fs::path(e.path()).lexically_relative(root).string());
        if (e.on_other_mount()) other_mounts.insert(std::string(e.name));
        return Visit::Continue;
      };
      walk_tree(root.native(), options, visit);
      if (keep) {
        EXPECT_EQ(seen, (std::set<std::string>{"own.txt", "tmpfs", "bound"})) << dir_metadata;
        EXPECT_EQ(other_mounts, (std::set<std::string>{"tmpfs", "bound"}));
      } else {
        EXPECT_EQ(seen, (std::set<std::string>{"own.txt", "tmpfs", "tmpfs/inner.txt", "bound", "bound/far.txt"}))
            << dir_metadata;
      }
      // The same from an open folder.
      UniqueFd top(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
      seen.clear();
      ASSERT_TRUE(walk_tree_below(top.get(), "root", root.native(), options, visit));
      EXPECT_EQ(seen.count("bound/far.txt"), keep ? 0u : 1u);
      EXPECT_EQ(seen.count("tmpfs/inner.txt"), keep ? 0u : 1u);
    }
  }
  // A walk that starts on the other file system keeps to that one.
  TreeWalkOptions options;
  options.one_file_system = true;
  std::set<std::string> seen;
  walk_tree((root / "tmpfs").native(), options, [&](const TreeEntry& e) {
    EXPECT_FALSE(e.on_other_mount());
    if (e.depth > 0) seen.insert(std::string(e.name));
    return Visit::Continue;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"inner.txt"}));
  // Sizes count only the walk's own file system.
  EXPECT_EQ(tree_size(root), 1u);
  EXPECT_EQ(tree_size(root / "tmpfs"), 3u);
}

}  // namespace
}  // namespace quorvane::platform
