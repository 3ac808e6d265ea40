#include "archive/archive.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/json.h"
#include "support/test_support.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(source() / "package.json", "{}");
    write_file(source() / "src" / "index.js", std::string(10'000 - 2, 'j'));
    fs::create_directories(dest());
  }
  fs::path source() const { return tmp_.path() / "Projects" / "webapp"; }
  fs::path dest() const { return tmp_.path() / "Archive"; }
  fs::path copy() const { return dest() / "webapp"; }
  // The source, exactly as before.
  void expect_source_untouched() {
    EXPECT_EQ(read_all(source() / "package.json"), "{}");
    EXPECT_EQ(fs::file_size(source() / "src" / "index.js"), 9'998u);
  }
  testing::TempDir tmp_;
};

TEST_F(ArchiveTest, CopiesTheProjectIntoTheDestinationAndAnswersTheCopysPath) {
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), copy().string());
  EXPECT_EQ(read_all(copy() / "package.json"), "{}");
  EXPECT_EQ(read_all(copy() / "src" / "index.js"), read_all(source() / "src" / "index.js"));
  expect_source_untouched();

  auto again = archive_project(source().string() + "/", dest().string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Destination already exists: " + copy().string());
  EXPECT_EQ(read_all(copy() / "package.json"), "{}");
}

TEST_F(ArchiveTest, MissingPlacesAreReportedBeforeAnythingIsCopied) {
  EXPECT_EQ(archive_project((tmp_.path() / "nope").string(), dest().string()).error(), "Source project does not exist");
  EXPECT_EQ(archive_project(source().string(), (tmp_.path() / "nope").string()).error(),
            "Destination directory does not exist");
  EXPECT_TRUE(fs::is_empty(dest()));
}

TEST_F(ArchiveTest, ADestinationInsideTheSourceIsRefused) {
  fs::create_directories(source() / "backup");
  for (const fs::path& d : {source() / "backup", source()}) {
    auto r = archive_project(source().string(), d.string());
    ASSERT_FALSE(r) << d;
    EXPECT_EQ(r.error(), "Destination directory lies inside the source project");
  }
  EXPECT_TRUE(fs::is_empty(source() / "backup"));
}

TEST(SizeCheck, AHundredthOfTheSourceRoundedDownIsAllowed) {
  struct Case {
    std::uint64_t source, copy;
    bool ok;
  } cases[] = {{10'000, 9'900, true}, {10'000, 9'899, false}, {10'000, 10'100, true}, {10'000, 10'101, false},
               {0, 0, true},          {0, 1, false},          {199, 198, true},       {199, 197, false}};
  for (const auto& c : cases) EXPECT_EQ(sizes_match(c.source, c.copy), c.ok) << c.source << " vs " << c.copy;
}

// A link inside the project is counted in neither size, but the copy holds
// what it points to: a large enough target makes the sizes differ.
TEST_F(ArchiveTest, ACopyWhoseSizeDiffersIsRemovedAgain) {
  write_file(tmp_.path() / "shared" / "small.dat", std::string(100, 's'));
  fs::create_symlink(tmp_.path() / "shared" / "small.dat", source() / "small-link");
  auto within = archive_project(source().string(), dest().string());
  ASSERT_TRUE(within) << within.error();  // 10,100 bytes against 10,000: the limit
  fs::remove_all(copy());

  write_file(tmp_.path() / "shared" / "big.dat", std::string(101, 'b'));
  fs::create_symlink(tmp_.path() / "shared" / "big.dat", source() / "big-link");
  fs::remove(source() / "small-link");
  auto r = archive_project(source().string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Copy verification failed \u2014 sizes don't match. Original untouched.");
  EXPECT_FALSE(fs::exists(copy()));
  expect_source_untouched();
}

TEST_F(ArchiveTest, ACopyThatBreaksOffIsRemovedAgain) {
  ASSERT_EQ(::mkfifo((source() / "src" / "pipe").c_str(), 0600), 0);
  auto r = archive_project(source().string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "copy failed: " + (source() / "src" / "pipe").string() + " is not a regular file, folder or link");
  EXPECT_TRUE(fs::is_empty(dest()));
  expect_source_untouched();
}

TEST_F(ArchiveTest, ALinkCycleFailsTheCopy) {
  fs::create_directory_symlink("..", source() / "src" / "up");
  auto r = archive_project(source().string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Link cycle: " + (source() / "src" / "up").string() + " leads back into a folder that is being copied");
  EXPECT_TRUE(fs::is_empty(dest()));
}

// A link in the project to the destination: following it reaches the copy
// being made, which would copy itself (and everything else on the
// destination) again at every level.
TEST_F(ArchiveTest, ALinkToTheDestinationFailsTheCopyAsACycle) {
  write_file(dest() / "older" / "archive.bin", std::string(1000, 'o'));
  fs::create_directory_symlink(dest(), source() / "src" / "backups");
  auto r = archive_project(source().string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Link cycle: " + (source() / "src" / "backups" / "webapp").string() +
                           " leads back into a folder that is being copied");
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy())));
  EXPECT_EQ(read_all(dest() / "older" / "archive.bin"), std::string(1000, 'o'));
}

TEST_F(ArchiveTest, AFileSourceCannotBeListedAndLeavesNothing) {
  write_file(tmp_.path() / "single.txt", "one file");
  auto r = archive_project((tmp_.path() / "single.txt").string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "readdir failed: Not a directory");
  EXPECT_TRUE(fs::is_empty(dest()));
}

TEST(Volumes, ListsEveryEntryButTheSystemVolumeInListingOrder) {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "Volumes";
  for (const char* d : {"Macintosh HD", "Backup", "Macintosh HD - Data", "USB", "macintosh hd"}) {
    fs::create_directories(root / d);
  }
  write_file(root / "notes.txt", "a plain file counts too");
  std::vector<std::string> expected;
  DIR* dir = ::opendir(root.c_str());
  ASSERT_NE(dir, nullptr);
  while (auto* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "Macintosh HD" && n != "Macintosh HD - Data") {
      expected.push_back((root / n).string());
    }
  }
  ::closedir(dir);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(list_volumes(root), expected);
  EXPECT_TRUE(list_volumes(tmp.path() / "missing").empty());
}

TEST_F(ArchiveTest, TheCommandsAnswerThroughTheTable) {
  Json args{{"sourcePath", source().string()}, {"destinationDir", dest().string()}};
  auto r = testing::invoke("archive_project", args.dump(), {{"HOME", tmp_.path().string()}});
  EXPECT_EQ(r.reply(), Json({{"ok", true}, {"value", copy().string()}}).dump());
  if (!fs::exists("/Volumes")) {
    EXPECT_EQ(testing::invoke("list_volumes", "", {{"HOME", tmp_.path().string()}}).reply(),
              R"({"ok":true,"value":[]})");
  }
}

}  // namespace
}  // namespace quorvane::archive
