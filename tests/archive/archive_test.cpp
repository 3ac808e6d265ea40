#include "archive/archive.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "platform/json.h"
#include "platform/paths.h"
#include "support/access_lists.h"
#include "support/fuse_stick.h"
#include "support/scoped_mount.h"
#include "support/special_entries.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using testing::read_all;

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

// The page shows a name that is not valid text with U+FFFD and hands that
// text back: the archive copies the project it showed, under its real name,
// and refuses a text that shows two entries.
TEST_F(ArchiveTest, AShownNameArchivesTheProjectItShowedOrIsRefusedWhenItShowsTwo) {
  const fs::path raw = tmp_.path() / "Projects" / "caf\xe9";
  write_file(raw / "main.c", "int main;");
  const std::string shown = (tmp_.path() / "Projects" / "caf\xEF\xBF\xBD").string();
  auto r = archive_project(shown, dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(dest() / "caf\xe9" / "main.c"), "int main;");
  EXPECT_EQ(read_all(raw / "main.c"), "int main;");

  fs::remove_all(dest() / "caf\xe9");
  write_file(tmp_.path() / "Projects" / "caf\xEF\xBF\xBD" / "other.c", "other");
  auto refused = archive_project(shown, dest().string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shown + " names more than one entry: several entries in " +
                                 (tmp_.path() / "Projects").string() +
                                 " show as \"caf\xEF\xBF\xBD\"; rename them so that each name is valid text");
  EXPECT_TRUE(fs::is_empty(dest()));
}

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

// A relative path would be taken from wherever the process happens to run;
// the working folder here is one where each would name a real place.
TEST_F(ArchiveTest, ARelativePathIsRefusedBeforeAnythingIsCopied) {
  struct Case {
    fs::path cwd;
    std::string source, destination, error;
  };
  const std::vector<Case> cases = {
      {dest(), "../Projects/webapp", dest().string(),
       "Refusing to archive ../Projects/webapp: the path is not absolute"},
      {tmp_.path(), "Projects/webapp", ".", "Refusing to archive Projects/webapp: the path is not absolute"},
      {dest(), source().string(), ".", "Refusing to archive into .: the path is not absolute"},
      {tmp_.path(), source().string(), "Archive/../Archive",
       "Refusing to archive into Archive/../Archive: the path is not absolute"},
  };
  const fs::path old = fs::current_path();
  for (const Case& c : cases) {
    fs::current_path(c.cwd);
    auto r = archive_project(c.source, c.destination);
    fs::current_path(old);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::is_empty(dest())) << c.error;
    EXPECT_FALSE(fs::exists(tmp_.path() / "webapp")) << c.error;
  }
  expect_source_untouched();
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

// Links inside the project are copied as links (as the vault keeps them):
// the copy and its check agree, and nothing outside the project is copied
// in through one.
TEST_F(ArchiveTest, LinksAreCopiedAsLinks) {
  write_file(tmp_.path() / "shared" / "big.dat", std::string(5000, 'b'));
  fs::create_symlink(tmp_.path() / "shared" / "big.dat", source() / "outside-link");
  fs::create_symlink("index.js", source() / "src" / "own-link");
  fs::create_directory_symlink("..", source() / "src" / "up");
  fs::create_directory_symlink(dest(), source() / "src" / "backups");
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::read_symlink(copy() / "outside-link"), tmp_.path() / "shared" / "big.dat");
  EXPECT_EQ(fs::read_symlink(copy() / "src" / "own-link"), "index.js");
  EXPECT_EQ(fs::read_symlink(copy() / "src" / "up"), "..");
  EXPECT_EQ(fs::read_symlink(copy() / "src" / "backups"), dest());
  EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 1);
  expect_source_untouched();
}

// A pipe or a socket in a project holds no data: the archive has the same
// entry, and the project is archived.
TEST_F(ArchiveTest, APipeAndASocketAreArchivedAsWhatTheyAre) {
  ASSERT_EQ(::mkfifo((source() / "src" / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(testing::make_socket(source() / "dev.sock"));
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  struct stat pipe{}, sock{};
  ASSERT_EQ(::lstat((copy() / "src" / "pipe").c_str(), &pipe), 0);
  ASSERT_EQ(::lstat((copy() / "dev.sock").c_str(), &sock), 0);
  EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(read_all(copy() / "src" / "index.js"), read_all(source() / "src" / "index.js"));
  expect_source_untouched();
}

TEST_F(ArchiveTest, ACopyThatBreaksOffIsRemovedAgain) {
  // A device is no one's data to copy (pipes and sockets are copied).
  if (::mknod((source() / "src" / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device";
  auto r = archive_project(source().string(), dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "copy failed: " + (source() / "src" / "null").string() +
                           " is not a regular file, folder, link, pipe or socket");
  EXPECT_TRUE(fs::is_empty(dest()));
  expect_source_untouched();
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

// Every entry below `root` by relative path: a folder as "dir", a file by its
// size and a hash of its bytes, a link by its text.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      const std::string bytes = read_all(e.path());
      out[rel] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return out;
}

// The names directly inside `dir`.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// quorvane-invoke running archive_project in a child process; its reply is
// read from a pipe.
struct ArchiveRun {
  pid_t pid = -1;
  int out = -1;
};

ArchiveRun start_archive(const fs::path& source, const fs::path& dest) {
  const std::string args = Json{{"sourcePath", source.string()}, {"destinationDir", dest.string()}}.dump();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execl(QUORVANE_INVOKE, QUORVANE_INVOKE, "archive_project", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Waits for the run and answers its reply line ("" when it was killed).
std::string finish(ArchiveRun& r) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(r.out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(r.out);
  int status = 0;
  ::waitpid(r.pid, &status, 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

constexpr const char* kLeftover = ".quorvane-archive-0123456789abcdef";

constexpr const char* kRunMark = ".quorvane-archive-run";

TEST_F(ArchiveTest, LeftoversOfAKilledRunAreRemovedAndNeverListed) {
  write_file(dest() / kLeftover / kRunMark, "");
  write_file(dest() / kLeftover / "webapp" / "package.json", "{}");  // half a copy
  // Near misses of the name, and a link of the very name, are someone else's.
  const std::vector<std::string> kept{".quorvane-archive-0123456789ABCDEF", ".quorvane-archive-0123456789abcde",
                                      ".quorvane-archive-0123456789abcdef0", ".quorvane-archive-fedcba9876543210"};
  fs::create_directories(dest() / kept[0] / "inside");
  fs::create_directories(dest() / kept[1]);
  fs::create_directories(dest() / kept[2]);
  write_file(tmp_.path() / "elsewhere" / "keep.txt", "mine");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", dest() / kept[3]);

  std::vector<std::string> volumes = list_volumes(dest());
  std::sort(volumes.begin(), volumes.end());
  std::vector<std::string> near_misses;
  for (size_t i = 0; i < 3; ++i) near_misses.push_back((dest() / kept[i]).string());
  std::sort(near_misses.begin(), near_misses.end());
  EXPECT_EQ(volumes, near_misses);  // nothing of the copies' hidden name is offered as a place

  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> expected = kept;
  expected.push_back("webapp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dest()), expected);
  EXPECT_TRUE(fs::exists(dest() / kept[0] / "inside"));
  EXPECT_EQ(read_all(tmp_.path() / "elsewhere" / "keep.txt"), "mine");
  EXPECT_EQ(tree_of(copy()), tree_of(source()));
}

// A folder of the very name that no run made (it lacks the run's mark) is
// the user's; an empty one is all a run killed before its mark leaves.
TEST_F(ArchiveTest, AFolderWithoutTheRunsMarkIsTheUsers) {
  write_file(dest() / kLeftover / "notes.txt", "the user's own");
  const std::string empty = ".quorvane-archive-fedcba9876543210";
  fs::create_directories(dest() / empty);
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(dest() / kLeftover / "notes.txt"), "the user's own");
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{kLeftover, "webapp"}));
}

// A run killed after its copy took the project's name leaves its marked
// folder and nothing else: the retry finds the archive in place, says so,
// and clears that leftover away.
TEST_F(ArchiveTest, TheRetryOfARunKilledAfterItsCopyTookTheNameClearsItsLeftover) {
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  write_file(dest() / kLeftover / kRunMark, "");
  auto again = archive_project(source().string(), dest().string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Destination already exists: " + copy().string());
  EXPECT_EQ(names_in(dest()), std::vector<std::string>{"webapp"});
  EXPECT_EQ(tree_of(copy()), tree_of(source()));
}

// A live run holds a lock on its folder; only a folder nobody holds is a
// leftover.
TEST_F(ArchiveTest, AFolderThatALiveRunHoldsIsLeftAlone) {
  write_file(dest() / kLeftover / kRunMark, "");
  write_file(dest() / kLeftover / "webapp" / "package.json", "{}");
  int held = ::open((dest() / kLeftover).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(dest() / kLeftover / "webapp" / "package.json"), "{}");
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{kLeftover, "webapp"}));

  ::close(held);  // that run ended without finishing
  fs::remove_all(copy());
  r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(dest()), std::vector<std::string>{"webapp"});
}

// The archive gives each entry exactly the access of its source, never a
// list inherited from the destination: there another user may read what is
// made, but not a file of the project that they could not read before.
TEST_F(ArchiveTest, TheCopyGivesEachEntryExactlyTheAccessOfItsSource) {
  if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string lets_in = "u::rwx,u:" + std::to_string(testing::kSpareUid) + ":r-x,g::r-x,m::r-x,o::---";
  write_file(source() / "notes.txt", "private");
  ::chmod((source() / "notes.txt").c_str(), 0640);
  ASSERT_TRUE(testing::set_access_list(source(), lets_in));
  ASSERT_TRUE(testing::set_access_list(source() / "src", lets_in, true));
  ASSERT_TRUE(testing::set_access_list(dest(), lets_in, true));
  const auto before = testing::access_snapshot(source());
  ASSERT_EQ(testing::spare_user_opens(source(), "notes.txt"), "Permission denied");
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::access_snapshot(copy()), before);
  EXPECT_EQ(testing::spare_user_opens(copy(), "notes.txt"), "Permission denied");
}

// A link keeps its own modification time in the archive, as cp -a keeps it
// (tools such as make and npm look at a link's own time).
TEST_F(ArchiveTest, LinksKeepTheirOwnTimes) {
  fs::create_symlink("index.js", source() / "src" / "own-link");
  fs::create_symlink("/nowhere/at/all", source() / "dangling");
  const struct timespec when[2] = {{1'500'000'000, 250}, {1'600'000'000, 123'456'789}};
  for (const auto& link : {source() / "src" / "own-link", source() / "dangling"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
  }
  auto r = archive_project(source().string(), dest().string());
  ASSERT_TRUE(r) << r.error();
  for (const auto& link : {copy() / "src" / "own-link", copy() / "dangling"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;
    EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec) << link;
    EXPECT_EQ(st.st_mtim.tv_nsec, when[1].tv_nsec) << link;
  }
}

// A project the user locked against themself (0555, as Go leaves its module
// cache) is archived as that user, and the archive keeps its modes.
TEST_F(ArchiveTest, AReadOnlyProjectIsArchivedAsItsOwner) {
  if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ::chmod((source() / "src" / "index.js").c_str(), 0444);
  ::chmod((source() / "src").c_str(), 0555);
  ::chmod(source().c_str(), 0555);
  const auto before = testing::access_snapshot(source());
  testing::give_to_spare_user(tmp_.path());
  const std::string said = testing::run_as_spare_user([&]() -> std::string {
    auto r = archive_project(source().string(), dest().string());
    return r ? "" : r.error();
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(testing::access_snapshot(copy()), before);
  EXPECT_TRUE(read_all(copy() / "src" / "index.js") == std::string(9'998, 'j'));
  EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 1) << "a staging folder stayed";
  expect_source_untouched();
}

// A destination that keeps no access lists (ramfs) gets the project with
// its modes and without the lists: each entry with the bits that let in no
// one its list kept out (a list's mask shows as the group's bits; the group
// gets only what its own entry gave it). The source keeps its lists.
TEST_F(ArchiveTest, ADestinationWithoutAccessListsGetsTheProjectWithNoMoreAccessThanItsSource) {
  const fs::path volume = tmp_.path() / "ramfs";
  quorvane::testing::ScopedMount ramfs("ramfs", volume, "ramfs", MS_NOSUID | MS_NODEV, "mode=0755");
  if (!ramfs.mounted()) GTEST_SKIP() << "cannot mount a ramfs: " << ramfs.error();
  const std::string spare = std::to_string(testing::kSpareUid);
  struct Case {
    const char* name;
    fs::path entry;
    std::string list;
    bool inherited;
    mode_t shown;   // the source's bits, the mask in the group's place
    mode_t copied;  // the copy's
  } cases[] = {
      {"a file's own list", source() / "src" / "index.js", "u::rw-,u:" + spare + ":rw-,g::r--,m::rw-,o::---", false,
       0660, 0640},
      {"a folder's own list", source() / "src", "u::rwx,u:" + spare + ":r-x,g::---,m::r-x,o::---", false, 0750, 0700},
      {"a folder's inherited list", source(), "u::rwx,u:" + spare + ":rwx,g::r-x,m::rwx,o::---", true, 0755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.inherited) ::chmod(c.entry.c_str(), c.shown);
    ASSERT_TRUE(testing::set_access_list(c.entry, c.list, c.inherited));
    struct stat st{};
    ASSERT_EQ(::stat(c.entry.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, c.shown);
    const auto before = testing::access_snapshot(source());
    auto r = archive_project(source().string(), volume.string());
    ASSERT_TRUE(r) << r.error();
    const fs::path copied = volume / "webapp" / fs::relative(c.entry, source());
    ASSERT_EQ(::stat(copied.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copied) << std::oct << (st.st_mode & 07777);
    EXPECT_TRUE(read_all(volume / "webapp" / "src" / "index.js") == std::string(9'998, 'j'));
    EXPECT_EQ(testing::access_snapshot(source()), before);
    fs::remove_all(volume / "webapp");
    if (c.inherited) {
      ASSERT_TRUE(testing::clear_inherited_list(c.entry));
    } else {
      ::chmod(c.entry.c_str(), fs::is_directory(c.entry) ? 0755 : 0644);
      ASSERT_TRUE(testing::set_access_list(c.entry, fs::is_directory(c.entry) ? "u::rwx,g::r-x,o::r-x" : "u::rw-,g::r--,o::r--"));
    }
  }
  expect_source_untouched();
}

// A USB stick's exFAT or FAT keeps no links, pipes or extended attributes,
// allows no ':' in a name and takes two names that differ in case for one:
// a project holding any of these is refused before anything is copied, in
// one sentence naming the entry, and the stick is left as it was. What the
// stick cannot keep of what is no content (the modes it shows of its own,
// times to the second or to two) does not stop the copy of the rest.
TEST_F(ArchiveTest, AStickSaysUpFrontWhatItCannotHold) {
  for (const auto kind : {testing::FuseStick::Kind::ExFat, testing::FuseStick::Kind::Fat}) {
    const char* name = testing::FuseStick::name_of(kind);
    SCOPED_TRACE(name);
    const fs::path stick = tmp_.path() / (std::string("stick-") + name);
    testing::FuseStick mounted(kind, tmp_.path() / (std::string(name) + ".img"), stick);
    if (!mounted.mounted()) {
      std::cout << "[ SKIPPED  ] " << name << ": " << mounted.reason() << "\n";
      continue;
    }
    struct Case {
      const char* name;
      std::function<fs::path()> make;  // answers the entry to be named
      const char* why;
    } cases[] = {
        {"a link",
         [&] {
           write_file(source() / "node_modules" / "typescript" / "bin" / "tsc", "#!/usr/bin/env node");
           fs::create_directories(source() / "node_modules" / ".bin");
           fs::create_symlink("../typescript/bin/tsc", source() / "node_modules" / ".bin" / "tsc");
           return source() / "node_modules" / ".bin" / "tsc";
         },
         "is a symbolic link, which that volume cannot hold"},
        {"a pipe",
         [&] {
           EXPECT_EQ(::mkfifo((source() / "src" / "events").c_str(), 0600), 0);
           return source() / "src" / "events";
         },
         "is a pipe, which that volume cannot hold"},
        {"a name with a colon",
         [&] {
           write_file(source() / "src" / "12:30.log", "log");
           return source() / "src" / "12:30.log";
         },
         "has a name with a character that volume does not allow"},
        {"two names that differ in case",
         [&] {
           write_file(source() / "Makefile", "all:");
           write_file(source() / "makefile", "all:");
           return fs::exists(source() / "Makefile") ? source() / "makefile" : source() / "Makefile";
         },
         "differ only in upper and lower case, which that volume does not tell apart"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path entry = c.make();
      const auto before = testing::access_snapshot(source());
      auto r = archive_project(source().string(), stick.string());
      ASSERT_FALSE(r) << "archived";
      const std::string start = "Refusing to archive into " + stick.string() + ": ";
      EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
      EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(entry.string()), std::string::npos) << r.error();
      EXPECT_EQ(r.error().substr(r.error().size() - std::string("; nothing was copied").size()), "; nothing was copied")
          << r.error();
      EXPECT_TRUE(fs::is_empty(stick)) << names_in(stick).front();
      EXPECT_EQ(testing::access_snapshot(source()), before);
      expect_source_untouched();
      fs::remove_all(entry);
      if (std::string(c.name) == "a link") fs::remove_all(source() / "node_modules");
    }
    // fusefat loses what a folder holds when the folder is renamed: no
    // copy there can take the project's name whole.
    if (kind == testing::FuseStick::Kind::Fat) {
      auto r = archive_project(source().string(), stick.string());
      ASSERT_FALSE(r) << "archived";
      EXPECT_EQ(r.error(), "Refusing to archive into " + stick.string() +
                               ": that volume loses what a folder holds when the folder is renamed, so the copy could "
                               "not be put in place whole; nothing was copied");
      EXPECT_TRUE(fs::is_empty(stick)) << names_in(stick).front();
      continue;
    }
    // What is left it can hold, modes and times as it can keep them.
    write_file(source() / "private" / "key.txt", "secret");
    ::chmod((source() / "private" / "key.txt").c_str(), 0600);
    ::chmod((source() / "private").c_str(), 0700);
    const struct timespec when[2] = {{1'600'000'001, 0}, {1'600'000'001, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source() / "src" / "index.js").c_str(), when, 0), 0);
    fs::create_hard_link(source() / "package.json", source() / "package-copy.json");
    auto r = archive_project(source().string(), stick.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), (stick / "webapp").string());
    EXPECT_TRUE(read_all(stick / "webapp" / "src" / "index.js") == std::string(9'998, 'j'));
    EXPECT_EQ(read_all(stick / "webapp" / "private" / "key.txt"), "secret");
    EXPECT_EQ(read_all(stick / "webapp" / "package-copy.json"), "{}");
    EXPECT_EQ(names_in(stick), std::vector<std::string>{"webapp"});
    expect_source_untouched();
    fs::remove_all(source() / "private");
    fs::remove(source() / "package-copy.json");
  }
}
// Killed at any moment, a run leaves either no archive or a whole one under
// the project's name; what it leaves hidden is never listed, and the next run
// clears it away and succeeds. The source never changes.
TEST_F(ArchiveTest, KillsAtRandomMomentsNeverLeaveAPartialArchive) {
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 25; ++f) {
      write_file(source() / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".bin"),
                 std::string(40'000 + d * 100 + f, static_cast<char>('a' + f)));
    }
  }
  const auto source_tree = tree_of(source());
  quorvane::testing::ScopedTmpfs volume(tmp_.path() / "volume", 64);
  struct Row {
    const char* name;
    fs::path dest;
  } rows[] = {{"one volume", dest()}, {"onto a tmpfs", tmp_.path() / "volume" / "Archive"}};
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.dest != dest() && !volume.mounted()) {
      std::cout << "skipped the tmpfs row: " << volume.error() << "\n";
      continue;
    }
    fs::create_directories(row.dest);
    const fs::path final_name = row.dest / "webapp";
    // One whole run sets the span that the kills fall in.
    const auto started = std::chrono::steady_clock::now();
    ArchiveRun whole = start_archive(source(), row.dest);
    ASSERT_EQ(finish(whole), Json({{"ok", true}, {"value", final_name.string()}}).dump());
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    fs::remove_all(final_name);

    int partial_kills = 0;
    for (int i = 0; i < 10; ++i) {
      std::uniform_int_distribution<long> delay(0, span.count() * 6 / 5);
      ArchiveRun run = start_archive(source(), row.dest);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(run.pid, SIGKILL);
      const bool finished = !finish(run).empty();
      if (!finished) ++partial_kills;

      if (fs::exists(fs::symlink_status(final_name))) {
        ASSERT_EQ(tree_of(final_name), source_tree) << "a partial archive under the project's name, kill " << i;
        fs::remove_all(final_name);
      }
      for (const auto& v : list_volumes(row.dest)) ADD_FAILURE() << "listed: " << v;
      auto retry = archive_project(source().string(), row.dest.string());
      ASSERT_TRUE(retry) << retry.error() << ", kill " << i;
      EXPECT_EQ(tree_of(final_name), source_tree);
      EXPECT_EQ(names_in(row.dest), std::vector<std::string>{"webapp"}) << "kill " << i;
      EXPECT_EQ(tree_of(source()), source_tree);
      fs::remove_all(final_name);
    }
    std::cout << row.name << ": " << partial_kills << " of 10 runs killed before they answered\n";
  }
}

// Two runs into one destination leave each other's copies alone; of two
// copies of one project the first whole one takes the name.
TEST_F(ArchiveTest, TwoRunsAtOnceIntoOneDestination) {
  write_file(tmp_.path() / "Projects" / "api" / "go.mod", "module api\n");
  write_file(tmp_.path() / "Projects" / "api" / "main.go", std::string(300'000, 'g'));
  for (int f = 0; f < 40; ++f) write_file(source() / "assets" / (std::to_string(f) + ".bin"), std::string(50'000, 'x'));
  const fs::path api = tmp_.path() / "Projects" / "api";
  const std::string taken = Json({{"ok", false}, {"error", "Destination already exists: " + copy().string()}}).dump();
  const std::string done = Json({{"ok", true}, {"value", copy().string()}}).dump();
  for (int round = 0; round < 3; ++round) {
    ArchiveRun a = start_archive(source(), dest());
    ArchiveRun b = start_archive(source(), dest());
    ArchiveRun c = start_archive(api, dest());
    std::vector<std::string> replies{finish(a), finish(b)};
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{taken, done})) << "round " << round;
    EXPECT_EQ(finish(c), Json({{"ok", true}, {"value", (dest() / "api").string()}}).dump());
    EXPECT_EQ(tree_of(copy()), tree_of(source()));
    EXPECT_EQ(tree_of(dest() / "api"), tree_of(api));
    EXPECT_EQ(names_in(dest()), (std::vector<std::string>{"api", "webapp"}));
    fs::remove_all(copy());
    fs::remove_all(dest() / "api");
  }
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


// A mount that stopped answering inside an old project, and one that is a
// folder of the search's roots itself: the search answers without what is
// mounted (the project's own bytes), and the copy refuses at the mount, as
// at any other, without waiting for it.
TEST(StalledMountTest, TheSearchAndTheCopyAnswerWithoutIt) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path project = home / "Projects" / "webapp";
  write_file(project / "package.json", "{}");
  testing::make_sparse_file(project / "data.bin", 60'000'000);
  for (const fs::path& p : {project / "package.json", project / "data.bin"}) testing::set_age_days(p, 200, 200);
  fs::create_directories(tmp.path() / "Archive");
  const fs::path shared = tmp.path() / "shared";
  testing::make_sparse_file(shared / "theirs.bin", 70'000'000);
  testing::StalledMount in_project(shared, project / "share");
  if (!in_project.stalled()) GTEST_SKIP() << in_project.reason();
  testing::StalledMount in_root(shared, home / "Projects" / "mounted");
  if (!in_root.stalled()) GTEST_SKIP() << in_root.reason();
  const std::map<std::string, std::string> env{{"HOME", home.string()}};

  auto found = testing::answer_within(std::chrono::seconds(20), "find_archive_candidates", "", env);
  ASSERT_TRUE(found.answered) << "find_archive_candidates did not answer within 20 s";
  Json candidates = Json::parse(found.reply);
  ASSERT_EQ(candidates["value"].size(), 1u) << found.reply;
  EXPECT_EQ(candidates["value"][0]["name"], "webapp");
  EXPECT_EQ(candidates["value"][0]["size_bytes"], 60'000'002u);

  const std::string args =
      Json{{"sourcePath", project.string()}, {"destinationDir", (tmp.path() / "Archive").string()}}.dump();
  auto copied = testing::answer_within(std::chrono::seconds(20), "archive_project", args, env);
  ASSERT_TRUE(copied.answered) << "archive_project did not answer within 20 s";
  EXPECT_EQ(Json::parse(copied.reply),
            (Json{{"ok", false},
                  {"error", "copy failed: " + (project / "share").string() +
                                " is where another file system is mounted; unmount it first"}}));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "Archive"));
}

}  // namespace
}  // namespace quorvane::archive
