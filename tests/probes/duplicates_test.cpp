#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "probes/duplicates.h"
#include "support/test_support.h"

namespace quorvane::probes {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::make_sparse_file;
using quorvane::testing::with_few_file_handles;

constexpr std::uint64_t MiB = 1024 * 1024;

// A file of `size` bytes of `fill`, with the given bytes changed.
void make_file(const fs::path& p, std::uint64_t size, char fill = 'a',
               const std::vector<std::pair<std::uint64_t, char>>& changes = {}) {
  fs::create_directories(p.parent_path());
  std::string content(size, fill);
  for (const auto& [at, byte] : changes) content[at] = byte;
  std::ofstream(p, std::ios::binary) << content;
}

class Duplicates : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path desktop = tmp.path() / "Desktop";
  fs::path documents = tmp.path() / "Documents";
  fs::path downloads = tmp.path() / "Downloads";

  std::vector<DuplicateGroup> find() { return find_duplicates({desktop, documents, downloads}); }
};

// Eight workers comparing groups of 30 copies each, with a soft limit of 64
// handles: no copy is left out of its group for want of a handle.
TEST_F(Duplicates, FewHandlesLeaveNoCopyOut) {
  for (int s = 0; s < 6; ++s)
    for (int k = 0; k < 30; ++k)
      make_sparse_file(documents / ("size" + std::to_string(s)) / ("copy" + std::to_string(k)), MiB + static_cast<std::uint64_t>(s));
  std::vector<DuplicateGroup> groups;
  ASSERT_TRUE(with_few_file_handles(64, [&] { groups = find(); }));
  ASSERT_EQ(groups.size(), 6u);
  for (const auto& g : groups) EXPECT_EQ(g.count, 30u) << g.size_bytes;
}

TEST_F(Duplicates, TwoCopiesAcrossFolders) {
  make_file(documents / "report.pdf", 2 * MiB);
  make_file(desktop / "report copy.pdf", 2 * MiB);
  const auto groups = find();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[0].size_bytes, 2 * MiB);
  EXPECT_EQ(groups[0].total_wasted, 2 * MiB);
  EXPECT_EQ(groups[0].file_name, "report copy.pdf");
  EXPECT_EQ(groups[0].paths, (std::vector<std::string>{(desktop / "report copy.pdf").string(),
                                                       (documents / "report.pdf").string()}));
  EXPECT_EQ(groups[0].hash, "6161616161616161");
}

TEST_F(Duplicates, WhichFilesCountAsCopies) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, char>> second_changes;
    bool copies;
  } cases[] = {
      {"identical, exactly 1 MiB", MiB, {}, true},
      {"identical, one byte under 1 MiB", MiB - 1, {}, false},
      {"differ in byte 100", 5 * MiB, {{100, 'b'}}, false},
      // The first 4096 bytes agree but the files are not the same: one must
      // never be offered for removal as a copy of the other.
      {"differ only in byte 5000", 5 * MiB, {{5000, 'b'}}, false},
      {"differ only in the last byte", 5 * MiB, {{5 * MiB - 1, 'b'}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(desktop);
    fs::remove_all(documents);
    make_file(desktop / "one.bin", c.size);
    make_file(documents / "two.bin", c.size, 'a', c.second_changes);
    EXPECT_EQ(find().size(), c.copies ? 1u : 0u);
  }
}

TEST_F(Duplicates, ThreeCopiesAndSeparateGroups) {
  make_file(desktop / "a1", MiB, 'a');
  make_file(documents / "a2", MiB, 'a');
  make_file(downloads / "a3", MiB, 'a');
  // Same size, other contents: a group of its own.
  make_file(desktop / "b1", MiB, 'b');
  make_file(downloads / "b2", MiB, 'b');
  // Same first bytes, other size: never merged with the 'a' files.
  make_file(documents / "big1", 3 * MiB, 'a');
  make_file(downloads / "big2", 3 * MiB, 'a');
  const auto groups = find();
  ASSERT_EQ(groups.size(), 3u);
  // Equal waste (2 MiB for a and 3 MiB for big, 1 MiB for b): largest first.
  EXPECT_EQ(groups[0].file_name, "big1");
  EXPECT_EQ(groups[0].total_wasted, 3 * MiB);
  EXPECT_EQ(groups[1].file_name, "a1");
  EXPECT_EQ(groups[1].count, 3u);
  EXPECT_EQ(groups[1].total_wasted, 2 * MiB);
  EXPECT_EQ(groups[2].file_name, "b1");
  EXPECT_EQ(groups[2].total_wasted, MiB);
  EXPECT_EQ(groups[0].hash, groups[1].hash);  // first eight bytes agree
}

// Files of one size and one start that part at different places form one
// group per identical set, each in walk order, whether they are read side by
// side or (many of one size) told apart one by one.
TEST_F(Duplicates, SetsPartWhereTheirContentsDiffer) {
  for (size_t copies_each : {2u, 20u}) {
    SCOPED_TRACE(copies_each);
    fs::remove_all(desktop);
    const std::uint64_t size = 3 * MiB + 17;
    // Four sets: unchanged, and changed after the first chunk, in the middle
    // and in the last byte; plus one file alone with a change of its own.
    const std::vector<std::vector<std::pair<std::uint64_t, char>>> sets = {
        {}, {{300 * 1024, 'b'}}, {{size / 2, 'c'}}, {{size - 1, 'd'}}};
    for (size_t k = 0; k < copies_each; ++k) {
      for (size_t set = 0; set < sets.size(); ++set) {
        make_file(desktop / ("f" + std::to_string(k) + "-" + std::to_string(set)), size, 'a', sets[set]);
      }
    }
    make_file(desktop / "alone", size, 'a', {{4096, 'z'}});
    const auto groups = find();
    ASSERT_EQ(groups.size(), sets.size());
    std::set<std::string> names;
    for (const auto& g : groups) {
      EXPECT_EQ(g.count, copies_each);
      EXPECT_EQ(g.hash, "6161616161616161");
      std::string set_of_first = g.file_name.substr(g.file_name.rfind('-'));
      for (const auto& p : g.paths) EXPECT_EQ(p.substr(p.rfind('-')), set_of_first);
      names.insert(set_of_first);
    }
    EXPECT_EQ(names.size(), sets.size());
  }
}

TEST_F(Duplicates, EqualWasteKeepsWalkOrder) {
  make_file(downloads / "later1", MiB, 'x');
  make_file(downloads / "later2", MiB, 'x');
  make_file(desktop / "first1", MiB, 'y');
  make_file(documents / "first2", MiB, 'y');
  const auto groups = find();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].file_name, "first1");
  EXPECT_EQ(groups[1].paths.front().substr(0, downloads.string().size()), downloads.string());
}

TEST_F(Duplicates, HashIsTheFirstEightBytes) {
  struct Case {
    std::vector<std::pair<std::uint64_t, char>> head;
    const char* hash;
  } cases[] = {
      {{{0, 0x50}, {1, 0x4B}, {2, 0x03}, {3, 0x04}, {4, 0x14}, {5, 0x00}, {6, 0x06}, {7, 0x00}}, "504b030414000600"},
      {{{0, 0}, {1, 0}, {2, 0}, {3, 0x18}, {4, 0x66}, {5, 0x74}, {6, 0x79}, {7, 0x70}}, "1866747970"},
      {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    make_file(desktop / "x", MiB, '\x01', c.head);
    make_file(documents / "x", MiB, '\x01', c.head);
    const auto groups = find();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].hash, c.hash);
  }
}

TEST_F(Duplicates, DepthLimitAndLinks) {
  make_file(desktop / "original", MiB);
  make_file(documents / "1/2/3/4/at-depth-5", MiB);
  make_file(documents / "1/2/3/4/5/at-depth-6", MiB);
  const fs::path elsewhere = tmp.path() / "elsewhere";
  make_file(elsewhere / "hidden-copy", MiB);
  fs::create_symlink(desktop / "original", documents / "link-to-original");
  fs::create_directory_symlink(elsewhere, downloads);  // a root that is a link is followed
  fs::create_directories(desktop / "linked");
  fs::create_directory_symlink(elsewhere, desktop / "linked" / "junction");  // below a root: not walked
  const auto groups = find();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].paths, (std::vector<std::string>{(desktop / "original").string(),
                                                       (documents / "1/2/3/4/at-depth-5").string(),
                                                       (downloads / "hidden-copy").string()}));
}

TEST_F(Duplicates, HardLinksAreOneFile) {
  make_file(desktop / "movie.mkv", 2 * MiB);
  fs::create_directories(documents);
  fs::create_hard_link(desktop / "movie.mkv", documents / "movie.mkv");
  EXPECT_TRUE(find().empty());
  make_file(downloads / "movie.mkv", 2 * MiB);
  const auto groups = find();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[0].paths.back(), (downloads / "movie.mkv").string());
}

TEST_F(Duplicates, NoFoldersNoGroups) {
  EXPECT_TRUE(find().empty());
  make_file(desktop / "only", MiB);
  EXPECT_TRUE(find().empty());
}

TEST_F(Duplicates, RecordShapeAndTheHomeFolders) {
  make_file(desktop / "a.iso", MiB);
  make_file(downloads / "a.iso", MiB);
  quorvane::testing::ScopedEnv env({{"HOME", tmp.path().string()}});
  const auto groups = detect_duplicates().value();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(dump_compact(Json(groups[0])),
            "{\"hash\":\"6161616161616161\",\"file_name\":\"a.iso\",\"size_bytes\":1048576,\"count\":2,"
            "\"total_wasted\":1048576,\"paths\":[\"" +
                (desktop / "a.iso").string() + "\",\"" + (downloads / "a.iso").string() + "\"]}");
}

// Reading copies to compare them leaves their access times as they were:
// the next scan still tells a video untouched for 60 days from one in use.
TEST_F(Duplicates, ComparingLeavesAccessTimes) {
  const fs::path a = downloads / "trip.mp4";
  const fs::path b = desktop / "trip copy.mp4";
  make_file(a, 3 * MiB, 'v');
  make_file(b, 3 * MiB, 'v');
  // An access time at the modification time is one that a read on a
  // relatime mount moves.
  const std::time_t old = std::time(nullptr) - 60 * 86400;
  const struct timespec times[2] = {{old, 0}, {old, 0}};
  for (const auto& p : {a, b}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  ASSERT_EQ(find().size(), 1u);
  for (const auto& p : {a, b}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, old) << p;
  }
}

}  // namespace
}  // namespace quorvane::probes
