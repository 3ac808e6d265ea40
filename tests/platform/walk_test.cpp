#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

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

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// What one walk saw of every entry: its path, depth, type, its place in
// walk order and the context its holder carried.
struct Seen {
  std::string path;
  int depth;
  EntryType type;
  std::vector<std::uint32_t> key;
  std::string context;
  bool operator<(const Seen& o) const { return key < o.key; }
};

// The parallel walk meets every entry the sequential one meets, once, with
// the same depth, type and context, and its order keys put them in the
// sequential walk's order: on one thread or eight, with handles to spare or
// with so few that most folders are walked by the fallback, a few at a time
// (where eight workers then run out of handles, the walk says so).
TEST(ParallelWalk, MeetsEveryEntryOnceInTheOrderOfTheSequentialWalk) {
  TempDir t;
  const fs::path root = t.path() / "tree";
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b) {
      fs::path p = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      write_file(p / "f.txt", std::string(static_cast<size_t>(a + b), 'x'));
      for (int level = 0; level < 12; ++level) {
        p /= (level % 3 == 0 ? ".git" : "d");
        write_file(p / ("g" + std::to_string(level)), "y");
      }
    }
  fs::create_directory_symlink(root / "a0", root / "a1" / "link");
  // Contexts: "in" below any folder named ".git", "out" elsewhere; a folder
  // that lists "f.txt" gets "listed" for its own entries.
  static const std::string kOut = "out", kIn = "in", kListed = "listed";
  auto run = [&](bool parallel) {
    std::mutex m;
    std::vector<Seen> seen;
    TreeWalkOptions options;
    options.one_file_system = true;
    options.max_depth = 14;
    const TreeVisitor visit = [&](const TreeEntry& e) {
      Seen s{e.path(), e.depth, e.type, {}, *static_cast<const std::string*>(e.context)};
      e.order_key(s.key);
      if (e.name == ".git") e.child_context = &kIn;
      std::lock_guard lock(m);
      seen.push_back(std::move(s));
      return Visit::Continue;
    };
    const FolderListedVisitor on_listed = [&](const ListedFolder& f) -> const void* {
      return f.lists("f.txt") ? &kListed : f.context;
    };
    UniqueFd fd(open_dir_at(AT_FDCWD, root.c_str(), true));
    EXPECT_GE(fd.get(), 0);
    if (parallel) {
      walk_tree_parallel(fd.get(), root.native(), options, visit, {}, on_listed, &kOut);
    } else {
      // The contexts as the parallel walk must give them, worked out depth
      // by depth along the sequential walk: what a folder's own entry
      // handed down, unless its listing holds "f.txt".
      std::vector<const std::string*> handed{&kOut};
      walk_tree_below(fd.get(), ".", root.native(), options, [&](const TreeEntry& e) {
        const std::string* holder = e.holder_lists("f.txt") ? &kListed : handed[e.depth - 1];
        Seen s{e.path(), e.depth, e.type, {}, *holder};
        e.order_key(s.key);
        if (e.type == EntryType::Dir) {
          handed.resize(e.depth + 1);
          handed[e.depth] = e.name == ".git" ? &kIn : holder;
        }
        seen.push_back(std::move(s));
        return Visit::Continue;
      });
    }
    return seen;
  };
  const std::vector<Seen> expected = run(false);
  ASSERT_GT(expected.size(), 600u);
  for (size_t i = 1; i < expected.size(); ++i) ASSERT_LT(expected[i - 1].key, expected[i].key) << expected[i].path;
  for (unsigned limit : {0u, 24u, 64u}) {
    for (int workers : {1, 8}) {
      if (limit == 24 && workers > 1) continue;  // it runs out of handles, and waits seconds to say so
      std::vector<Seen> got;
      const HandleShortageWatch shortage;
      auto body = [&] {
        tbb::task_arena arena(workers);
        arena.execute([&] { got = run(true); });
      };
      if (limit) {
        ASSERT_TRUE(quorvane::testing::with_few_file_handles(limit, body));
      } else {
        body();
      }
      // Eight workers under so low a limit may run out of handles: the walk
      // then says so (and the commands answer their failure); one never does.
      if (shortage.happened()) {
        EXPECT_GT(workers, 1) << "limit " << limit;
        continue;
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got.size(), expected.size()) << workers << " workers, limit " << limit;
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].path + ", " + std::to_string(workers) + " workers, limit " + std::to_string(limit));
        EXPECT_EQ(got[i].path, expected[i].path);
        EXPECT_EQ(got[i].depth, expected[i].depth);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].key, expected[i].key);
        EXPECT_EQ(got[i].context, expected[i].context);
      }
    }
  }
}

// The slots' share of the open-file limit is fitted when a command starts,
// not asked of the system again by every slot.
TEST(HandleShare, IsFittedOncePerCommand) {
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_cur < 64) GTEST_SKIP() << "the usual limit is not available here";
  fit_handle_share();
  struct rlimit low = before;
  low.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  int unfitted = 0, fitted = 0;
  {
    HandleSlot slot;
    unfitted = slot.handles();
  }
  fit_handle_share();
  {
    HandleSlot slot;
    fitted = slot.handles();
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  fit_handle_share();
  EXPECT_EQ(unfitted, HandleSlot::kSlotHandles);
  EXPECT_EQ(fitted, 4);
}

}  // namespace
}  // namespace quorvane::platform
