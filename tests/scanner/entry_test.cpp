#include <gtest/gtest.h>

#include "support/test_support.h"

#include <clocale>
#include <fcntl.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include "platform/paths.h"
#include "platform/walk.h"
#include "scan_test_support.h"
#include "scanner/entry.h"
#include "scanner/size_text.h"

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::scanner;
using quorvane::testing::TempDir;
using quorvane::testing::with_few_file_handles;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(SizeText, RoundsInTheRightUnit) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {1023, "1 KB"},
      {1536, "2 KB"},  // exact halves go to the even digit
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {5242880, "5 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.0 GB"},
      {1342177280, "1.2 GB"},
      {1610612736, "1.5 GB"},
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(largest_file_line("movie.mkv", 5 * MiB), "movie.mkv \u2014 5 MB");
}

TEST(SizeText, IgnoresTheProcessLocale) {
  // A locale whose decimal mark is a comma.
  quorvane::testing::ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active());
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  EXPECT_EQ(format_size(1342177280), "1.2 GB");
}

TEST(LargestFiles, KeepsTheFirstOfEqualSizes) {
  LargestFiles l;
  for (auto [name, mib] : std::vector<std::pair<const char*, int>>{{"a", 5}, {"b", 4}, {"c", 3}, {"d", 2}, {"e", 1}, {"f", 1}})
    l.offer(name, mib * MiB);
  std::vector<std::pair<std::string, std::uint64_t>> want{{"a", 5 * MiB}, {"b", 4 * MiB}, {"c", 3 * MiB}, {"d", 2 * MiB}, {"e", 1 * MiB}};
  EXPECT_EQ(l.files(), want);

  LargestFiles ties;
  ties.offer("small", 1);
  ties.offer("first", 9);
  ties.offer("second", 9);
  ties.offer("bigger", 10);
  std::vector<std::pair<std::string, std::uint64_t>> want_ties{{"bigger", 10}, {"first", 9}, {"second", 9}, {"small", 1}};
  EXPECT_EQ(ties.files(), want_ties);
}

TEST(MeasureFolder, CountsToTwentyLevelsWithoutFollowingLinks) {
  TempDir t;
  fs::path dir = t.path() / "proj";
  write_file(dir / "top.bin", std::string(1000, 'x'));
  fs::path deep = dir;
  for (int i = 1; i <= 20; ++i) deep /= "d" + std::to_string(i);
  write_file(deep / "at-depth-21.bin", std::string(7, 'x'));  // the file itself is one level deeper
  fs::path twenty = deep.parent_path() / "at-depth-20.bin";
  write_file(twenty, std::string(5, 'x'));
  write_file(dir / ".git" / "HEAD", "ref: refs/heads/main\n");  // 21 bytes, counted
  // A link to a big outside folder and one to a file: neither followed nor counted.
  write_file(t.path() / "outside" / "big.bin", std::string(4096, 'x'));
  fs::create_directory_symlink(t.path() / "outside", dir / "link-dir");
  fs::create_symlink(t.path() / "outside" / "big.bin", dir / "link-file");

  DirFacts f = measure_folder(dir, false);
  EXPECT_EQ(f.file_count, 3u);
  EXPECT_EQ(f.total_size, 1000u + 5u + 21u);
  ASSERT_EQ(f.largest_files.size(), 3u);
  EXPECT_EQ(f.largest_files[0], (std::pair<std::string, std::uint64_t>{"top.bin", 1000}));
  EXPECT_FALSE(f.has_git);
  // The walk met a ".git" that is no repository: git has no answer for it.
  EXPECT_TRUE(f.git_dirty);
  EXPECT_TRUE(f.git_unanswered);
}

TEST(MeasureFolder, NewestChangeInWholeDays) {
  TempDir t;
  fs::path dir = t.path() / "p";
  write_file(dir / "old", "x");
  write_file(dir / "sub" / "newer", "x");
  quorvane::testing::set_age_days(dir / "old", 100.2, 1);
  quorvane::testing::set_age_days(dir / "sub" / "newer", 40.7, 1);
  EXPECT_EQ(measure_folder(dir, false).days_since_newest_change, 40u);

  // A newest change in the future is a change now; a folder of no files
  // gives no count.
  quorvane::testing::set_age_days(dir / "sub" / "newer", -3, 1);
  EXPECT_EQ(measure_folder(dir, false).days_since_newest_change, 0u);
  fs::create_directory(t.path() / "empty");
  EXPECT_EQ(measure_folder(t.path() / "empty", false).days_since_newest_change, std::nullopt);
}

// Split over the pool or walked by one thread, a folder gives the facts of one
// walk in listing order: the same five largest, ties going to the file walked
// first, and the same totals, at every depth the split reaches.
TEST(MeasureFolder, SplitWalkGivesTheFactsOfOneWalk) {
  TempDir t;
  fs::path dir = t.path() / "cache";
  int n = 0;
  auto put = [&](const fs::path& p, size_t size) { write_file(p, std::string(size, 'x')), ++n; };
  for (int a = 0; a < 6; ++a) {
    fs::path pa = dir / ("a" + std::to_string(a));
    put(pa / ("equal-" + std::to_string(a)), 700);  // six files of one size across the first level
    for (int b = 0; b < 4; ++b) {
      fs::path pb = pa / ("b" + std::to_string(b));
      put(pb / "mid.bin", 300 + static_cast<size_t>(b));
      fs::path deep = pb;
      for (int c = 0; c < 4; ++c) deep /= "c" + std::to_string(c);
      put(deep / ("deep-" + std::to_string(a) + std::to_string(b)), 700);  // ties at depth 7 with the first-level ones
    }
  }
  put(dir / "top.bin", 700);
  put(dir / "tiny", 1);

  // What one walk of the whole folder, in its order, gives.
  LargestFiles expected;
  std::uint64_t total = 0, count = 0;
  platform::walk(dir, {.max_depth = kEntryWalkDepth}, [&](const platform::WalkEntry& e) {
    if (!e.is_file_like()) return platform::Visit::Continue;
    expected.offer(platform::file_name_text(e.path), e.meta->size);
    total += e.meta->size;
    ++count;
    return platform::Visit::Continue;
  });
  ASSERT_EQ(count, static_cast<std::uint64_t>(n));
  for (int workers : {1, 8}) {
    tbb::task_arena arena(workers);
    DirFacts f;
    arena.execute([&] { f = measure_folder(dir, false); });
    EXPECT_EQ(f.file_count, count) << workers;
    EXPECT_EQ(f.total_size, total) << workers;
    EXPECT_EQ(f.largest_files, expected.files()) << workers;
  }
}

// With few handles to go round (a soft limit of 64) and eight workers, each
// walking deeper than its own handle limit, every file is still counted.
TEST(MeasureFolder, FewHandlesStillGiveEveryFile) {
  TempDir t;
  fs::path dir = t.path() / "wide";
  std::uint64_t want = 0, want_files = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        fs::path p = dir / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
        for (int level = 0; level < 12; ++level) {
          p /= "d";
          write_file(p / "f", std::string(static_cast<size_t>(level + 1), 'x'));
          want += static_cast<std::uint64_t>(level + 1);
          ++want_files;
        }
      }
  DirFacts f;
  ASSERT_TRUE(with_few_file_handles(64, [&] { f = measure_folder(dir, false); }));
  EXPECT_EQ(f.total_size, want);
  EXPECT_EQ(f.file_count, want_files);
}

// The marks of repositories a walk notes on its way (git folders known by
// their layout, files that lie in no repository) come out of the walk on one
// worker or eight, keeping repositories' times or not, as one walk in its
// order gives them: the git folders in walk order, cut where it cuts them.
TEST(MeasureFolder, RepositoryMarksComeOutAsOneWalkGivesThem) {
  TempDir t;
  const fs::path dir = t.path() / "work";
  for (int r = 0; r < 6; ++r) {
    const fs::path repo = dir / ("r" + std::to_string(r));
    write_file(repo / ".git", "gitdir: elsewhere\n");  // a folder listing ".git" is a repository
    write_file(repo / "src" / "main.c", "int main;\n");
    for (int g = 0; g < 8; ++g) {
      fs::path held = repo / ("m" + std::to_string(g));
      for (int level = 0; level < g % 3; ++level) held /= "deeper";
      write_file(held / "copy" / "HEAD", "ref: refs/heads/main\n");
      fs::create_directories(held / "copy" / "objects");
      fs::create_directories(held / "copy" / "refs");
    }
  }
  // What one walk in its order meets, cut after kMaxRepositories + 1.
  std::vector<std::string> expected;
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::walk_tree_below(fd, ".", dir.native(), {}, [&](const platform::TreeEntry& e) {
      if (e.name == "HEAD" && e.depth > 1 && e.holder_lists("objects") && e.holder_lists("refs") &&
          expected.size() <= kMaxRepositories)
        expected.push_back(fs::path(std::string(e.path())).parent_path().native());
      return platform::Visit::Continue;
    });
    ::close(fd);
  }
  ASSERT_EQ(expected.size(), kMaxRepositories + 1);
  for (bool loose : {false, true}) {
    if (loose) write_file(dir / "plain" / "deep" / "notes.txt", "mine\n");  // in no repository
    for (bool keep_repository_times : {false, true}) {
      for (int workers : {1, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, repositories' times " +
                     (keep_repository_times ? "kept" : "not kept") + (loose ? ", a loose file" : ""));
        tbb::task_arena arena(workers);
        WalkFacts f;
        arena.execute([&] {
          f = measure_tree(AT_FDCWD, dir.c_str(), dir.native(), kEntryWalkDepth, true, nullptr, false,
                           keep_repository_times);
        });
        EXPECT_EQ(f.git_dirs, expected);
        EXPECT_EQ(f.loose_files, loose);
        EXPECT_FALSE(f.other_vcs);
        EXPECT_EQ(f.repositories.size(), 6u);
      }
    }
  }
}

class AnalyzeEntry : public ::testing::Test {
 protected:
  TempDir t;
  quorvane::testing::FakeTools tools{t.path() / "bin"};
  SystemState state;
  LocationContext ctx{"Documents", "My Documents", state};
  fs::path loc = t.path() / "Documents";
};

TEST_F(AnalyzeEntry, FolderOfExactlyOneMebibyteYieldsAnItem) {
  fs::path dir = loc / "photos";
  quorvane::testing::make_sparse_file(dir / "a.raw", MiB - 100);
  write_file(dir / "b.txt", std::string(100, 'x'));
  auto item = analyze_entry({dir, 4096, true}, ctx);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->path, dir.string());
  EXPECT_EQ(item->name, "photos");
  EXPECT_EQ(item->size_bytes, MiB);
  EXPECT_EQ(item->category, "Documents");
  EXPECT_EQ(item->subcategory, "My Documents");
  EXPECT_EQ(item->file_count, 2u);
  EXPECT_EQ(item->largest_files, (std::vector<std::string>{"a.raw \u2014 1024 KB", "b.txt \u2014 0 KB"}));

  // One byte less yields nothing, also for a repository.
  fs::path repo = loc / "repo";
  quorvane::testing::make_sparse_file(repo / "a.raw", MiB - 1 - 23);
  write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n\n\n");
  EXPECT_FALSE(analyze_entry({repo, 4096, true}, ctx));
  fs::create_directory(loc / "empty");
  EXPECT_FALSE(analyze_entry({loc / "empty", 4096, true}, ctx));
}

TEST_F(AnalyzeEntry, FileTakesItsListedSize) {
  fs::path f = loc / "disk.iso";
  quorvane::testing::make_sparse_file(f, 10);
  auto item = analyze_entry({f, MiB, false}, ctx);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size_bytes, MiB);
  EXPECT_EQ(item->file_count, 1u);
  EXPECT_TRUE(item->largest_files.empty());
  EXPECT_FALSE(analyze_entry({f, MiB - 1, false}, ctx));
}

TEST_F(AnalyzeEntry, AccessAgeOfTheEntryItself) {
  fs::path f = loc / "old.iso";
  quorvane::testing::make_sparse_file(f, 2 * MiB);
  quorvane::testing::set_age_days(f, 200, 90.5);
  EXPECT_EQ(analyze_entry({f, 2 * MiB, false}, ctx)->last_accessed_days, 90u);
  quorvane::testing::set_age_days(f, 200, -2);
  EXPECT_EQ(analyze_entry({f, 2 * MiB, false}, ctx)->last_accessed_days, std::nullopt);
}

}  // namespace
