#include "vault/move.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/walk.h"
#include "scanner/locations.h"
#include "platform/files.h"
#include "platform/text.h"
#include "vault/maintenance.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class MoveTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
  MoveGuard guard() const {
    MoveGuard g;
    for (const auto& l : scanner::scan_locations(home())) g.protected_folders.push_back(l.path);
    g.protected_folders.insert(g.protected_folders.end(), scanned_elsewhere_.begin(), scanned_elsewhere_.end());
    return g;
  }
  // Folders outside the home folder that stand for scanned folders of other drives.
  std::vector<fs::path> scanned_elsewhere_;
  Result<VaultItem> move(const fs::path& p, std::uint32_t days = 14, const std::string& category = "Downloads") {
    return vault_move(p.string(), days, category, guard());
  }
  // After a refused or failed move: no record and nothing in the vault folder.
  void expect_vault_untouched() {
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(names_in(vault_dir()).empty());
  }
};

TEST_F(MoveTest, MovesAFileUnderATimeStampedNameAndRecordsIt) {
  fs::path iso = home() / "Downloads" / "big.iso";
  write_file(iso, "iso bytes");
  auto r = move(iso, 14, "Downloads");
  ASSERT_TRUE(r) << r.error();
  const VaultItem& v = r.value();
  EXPECT_EQ(v.id, 1);
  EXPECT_EQ(v.original_path, iso.string());
  EXPECT_EQ(v.vault_path, (vault_dir() / "20260114_153045_big.iso").string());
  EXPECT_EQ(v.name, "big.iso");
  EXPECT_EQ(v.size_bytes, 9u);
  EXPECT_EQ(v.moved_at, "2026-01-14T15:30:45.123456700+00:00");
  EXPECT_EQ(v.expires_at, "2026-01-28T15:30:45.123456700+00:00");
  EXPECT_EQ(v.category, "Downloads");
  EXPECT_FALSE(fs::exists(iso));
  EXPECT_EQ(read_all(v.vault_path), "iso bytes");
  EXPECT_EQ(records(), std::vector<std::string>{record_of(v)});
  EXPECT_EQ(dump_compact(Json(v)),
            R"({"id":1,"original_path":")" + iso.string() + R"(","vault_path":")" + v.vault_path +
                R"(","name":"big.iso","size_bytes":9,"moved_at":"2026-01-14T15:30:45.123456700+00:00",)"
                R"("expires_at":"2026-01-28T15:30:45.123456700+00:00","category":"Downloads"})");
}

TEST_F(MoveTest, MovesAFolderMeasuredBeforeTheMove) {
  fs::path nm = home() / "Projects" / "web" / "node_modules";
  write_file(nm / "a" / "index.js", "12345");
  write_file(nm / "b.js", "123");
  auto r = move(nm, 7, "Developer");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().size_bytes, 8u);
  EXPECT_EQ(r.value().expires_at, "2026-01-21T15:30:45.123456700+00:00");
  EXPECT_EQ(read_all(fs::path(r.value().vault_path) / "a" / "index.js"), "12345");
  EXPECT_FALSE(fs::exists(nm));
}

TEST_F(MoveTest, RetentionZeroExpiresAtTheMoveAndAnOverlongOneIsRefused) {
  write_file(home() / "Downloads" / "a", "a");
  auto r = move(home() / "Downloads" / "a", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().expires_at, r.value().moved_at);

  write_file(home() / "Downloads" / "b", "b");
  auto too_long = move(home() / "Downloads" / "b", 4294967295u);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "A retention of 4294967295 days is too long: the item would expire after the year 9999");
  EXPECT_TRUE(fs::exists(home() / "Downloads" / "b"));
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(MoveTest, AMissingPathIsAnsweredAsPassedAndNothingIsCreated) {
  fs::remove_all(data_dir());
  auto r = vault_move("/no/such/thing", 14, "Downloads", guard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source path does not exist: /no/such/thing");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(MoveTest, WithoutTheTableNothingMoves) {
  fs::remove_all(data_dir());  // init_vault never ran
  fs::path f = home() / "Downloads" / "keep.txt";
  write_file(f, "mine");
  auto r = move(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to insert vault record: no such table: vault_items");
  EXPECT_EQ(read_all(f), "mine");
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

TEST_F(MoveTest, AVaultFolderOrDatabaseThatCannotBeUsedLeavesTheItemInPlace) {
  fs::path f = home() / "Downloads" / "keep.txt";
  write_file(f, "mine");
  fs::remove_all(vault_dir());
  write_file(vault_dir(), "a file in the vault folder's place");
  auto r = move(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing data folder " + vault_dir().string() + ": it is not a folder");
  EXPECT_EQ(read_all(f), "mine");

  fs::remove(vault_dir());
  fs::remove(db_path());
  fs::create_directories(db_path());  // a folder in the database's place
  r = move(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open DB: Refusing data file " + db_path().string() + ": it is not a regular file");
  EXPECT_EQ(read_all(f), "mine");
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

TEST_F(MoveTest, AFailedInsertPutsTheItemBack) {
  sql("CREATE TRIGGER no_room BEFORE INSERT ON vault_items BEGIN SELECT RAISE(ABORT, 'database is full'); END");
  fs::path dir = home() / "Downloads" / "album";
  write_file(dir / "song.mp3", "la la");
  auto r = move(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to insert vault record: database is full");
  EXPECT_EQ(read_all(dir / "song.mp3"), "la la");
  expect_vault_untouched();
}

TEST_F(MoveTest, SameNamesInOneSecondGetTheirOwnEntriesAndComeBackApart) {
  fs::path a = home() / "Projects" / "one" / "node_modules";
  fs::path b = home() / "Projects" / "two" / "node_modules";
  fs::path c = home() / "Projects" / "three" / "node_modules";
  write_file(a / "which", "one");
  write_file(b / "which", "two");
  write_file(c / "which", "three");
  auto ra = move(a), rb = move(b);
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(fs::path(ra.value().vault_path).filename(), "20260114_153045_node_modules");
  EXPECT_EQ(fs::path(rb.value().vault_path).filename(), "20260114_153045-2_node_modules");

  // A record whose entry was removed by hand still holds its name.
  fs::remove_all(rb.value().vault_path);
  auto rc = move(c);
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(fs::path(rc.value().vault_path).filename(), "20260114_153045-3_node_modules");

  ASSERT_TRUE(vault_restore(ra.value().id, guard()));
  ASSERT_TRUE(vault_restore(rc.value().id, guard()));
  EXPECT_EQ(read_all(a / "which"), "one");
  EXPECT_EQ(read_all(c / "which"), "three");
}

TEST_F(MoveTest, ARenameFailureOtherThanAnotherVolumeChangesNothing) {
  fs::path f = home() / "Downloads" / "locked.iso";
  write_file(f, "locked");
  Unremovable locked(f);
  if (!locked.ok()) GTEST_SKIP() << "the file system has no immutable flag";
  auto r = move(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to move into the vault: Operation not permitted");
  EXPECT_EQ(read_all(f), "locked");
  expect_vault_untouched();
}

TEST_F(MoveTest, ThePathGuardRefusesWhatMustNeverBeMoved) {
  fs::path downloads = home() / "Downloads";
  write_file(downloads / "big.iso", "iso");
  write_file(home() / "notes.txt", "n");
  fs::create_directory_symlink(home(), downloads / "home-link");
  ASSERT_TRUE(init_vault());
  write_file(vault_dir() / "20250101_000000_old", "old");
  const std::string refused = "Refusing to move ";
  struct Case {
    std::string path;
    std::string reason;  // empty: the move goes ahead
  } cases[] = {
      {"/", "the path does not end in a file or folder name"},
      {home().string(), "it is the home folder or holds it"},
      {home().string() + "/", "it is the home folder or holds it"},
      {tmp_.path().string(), "it is the home folder or holds it"},
      {(downloads / "..").string(), "the path does not end in a file or folder name"},
      {(downloads / "." ).string(), "the path does not end in a file or folder name"},
      {fs::relative(home() / "notes.txt").string(), "the path is not absolute"},
      {data_dir().string(), "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {vault_dir().string(), "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {(data_dir() / "vault.db").string(),
       "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {(vault_dir() / "20250101_000000_old").string(),
       "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {(downloads / ".." / ".quorvane").string(),
       "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {(downloads / "home-link").string(), "it is the home folder or holds it"},
      {downloads.string(), "it is a folder the storage scan looks at; move the items inside it instead"},
      {downloads.string() + "/", "it is a folder the storage scan looks at; move the items inside it instead"},
      {(downloads / "big.iso").string(), ""},
  };
  for (const auto& c : cases) {
    auto r = vault_move(c.path, 14, "Downloads", guard());
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), refused + c.path + ": " + c.reason);
  }
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(names_in(vault_dir()), (std::vector<std::string>{"20250101_000000_old", "20260114_153045_big.iso"}));
  EXPECT_EQ(read_all(home() / "notes.txt"), "n");
  EXPECT_TRUE(fs::is_symlink(downloads / "home-link"));
}

// The program may run with rights over the whole system (as root here): only
// the user's own things are cleaned.
TEST_F(MoveTest, OnlyWhatLiesInsideTheHomeFolderOrAScannedFolderIsMoved) {
  fs::path system = tmp_.path() / "etc";  // stands for /etc: outside the home folder
  write_file(system / "passwd", "root:x:0:0");
  fs::create_directories(home() / "Downloads");
  fs::create_directory_symlink(system, home() / "Downloads" / "etc-link");
  const std::string why = "it lies neither inside the home folder nor inside a folder the storage scan looks at";
  for (const fs::path& p : {system, system / "passwd", home() / "Downloads" / "etc-link" / "passwd"}) {
    auto r = move(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Refusing to move " + p.string() + ": " + why);
  }
  expect_vault_untouched();
  EXPECT_EQ(read_all(system / "passwd"), "root:x:0:0");

  // The link itself lies in the home folder: it goes, as a link.
  auto link = move(home() / "Downloads" / "etc-link");
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(fs::is_symlink(link.value().vault_path));
  EXPECT_EQ(read_all(system / "passwd"), "root:x:0:0");

  // Inside a folder the scan looks at, the same file may go.
  scanned_elsewhere_.push_back(system);
  auto r = move(system / "passwd");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(r.value().vault_path), "root:x:0:0");
}

// The system calls read a path only up to a NUL character; the guard must
// judge the path they act on, so a path holding one is refused outright, and
// a move of one finds nothing there.
TEST_F(MoveTest, APathHoldingANulCharacterIsRefused) {
  fs::path system = tmp_.path() / "etc";
  write_file(system / "passwd", "root:x:0:0");
  write_file(home() / "Downloads" / "big.iso", "iso");
  const GuardFolders folders{home(), data_dir(), vault_dir(), guard().protected_folders};
  const std::string nul(1, '\0');
  for (const std::string& p : {system.string() + nul + "/../home/Downloads/x",
                               (system / "passwd").string() + nul + "/../../home/Downloads/x",
                               (home() / "Downloads" / "big.iso").string() + nul + "trailing"}) {
    auto refused = check_movable(p, folders);
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error(), "Refusing to move " + p + ": the path holds a NUL character");
    auto r = vault_move(p, 14, "Downloads", guard());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Source path does not exist: " + p);
  }
  expect_vault_untouched();
  EXPECT_EQ(read_all(system / "passwd"), "root:x:0:0");
  EXPECT_EQ(read_all(home() / "Downloads" / "big.iso"), "iso");
}

// A home folder that is the root of the file system (HOME=/, as for a
// process without an account of its own, or a home that is a link to /)
// holds everything: it gives no leave to move anything.
TEST_F(MoveTest, AHomeFolderAtTheRootGivesNoLeaveToMoveAnything) {
  fs::path system = tmp_.path() / "etc";
  write_file(system / "passwd", "root:x:0:0");
  fs::path scanned = tmp_.path() / "scanned";
  write_file(scanned / "old.log", "log");
  fs::create_directory_symlink("/", tmp_.path() / "root-link");
  const std::string why = "it lies neither inside the home folder nor inside a folder the storage scan looks at";
  for (const fs::path& home_folder : {fs::path("/"), tmp_.path() / "root-link"}) {
    GuardFolders g{home_folder, home_folder / ".quorvane", home_folder / ".quorvane" / "vault", {scanned}};
    for (const fs::path& p : {system, system / "passwd", fs::path("/etc")}) {
      auto r = check_movable(p.string(), g);
      ASSERT_FALSE(r) << home_folder << ": " << p;
      EXPECT_EQ(r.error(), "Refusing to move " + p.string() + ": " + why);
    }
    EXPECT_TRUE(check_movable((scanned / "old.log").string(), g)) << home_folder;
  }
}

TEST_F(MoveTest, TheRootOfAFileSystemIsRefused) {
  OtherVolumeDir other(tmp_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  auto r = vault_move("/dev/shm", 14, "Downloads", guard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing to move /dev/shm: it is the root of a file system");
  expect_vault_untouched();
}

class CrossVolumeTest : public MoveTest {
 protected:
  void SetUp() override {
    MoveTest::SetUp();
    if (!other_.available()) GTEST_SKIP() << "no second file system";
    scanned_elsewhere_.push_back(other_.path());
  }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

TEST_F(CrossVolumeTest, AFolderIsCopiedInRecordedAndOnlyThenRemoved) {
  fs::path dir = other_.path() / "photos";
  write_file(dir / "a.jpg", "aaaa");
  write_file(dir / "sub" / "b.jpg", "bb");
  fs::create_symlink("a.jpg", dir / "latest");
  ::chmod((dir / "a.jpg").c_str(), 0604);
  auto r = move(dir, 14, "Documents");
  ASSERT_TRUE(r) << r.error();
  fs::path entry = r.value().vault_path;
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(read_all(entry / "a.jpg"), "aaaa");
  EXPECT_EQ(read_all(entry / "sub" / "b.jpg"), "bb");
  EXPECT_EQ(fs::read_symlink(entry / "latest"), "a.jpg") << "a link stays a link";
  EXPECT_EQ(fs::status(entry / "a.jpg").permissions(), static_cast<fs::perms>(0604));
  EXPECT_EQ(r.value().size_bytes, 6u);
  EXPECT_EQ(records(), std::vector<std::string>{record_of(r.value())});

  // Restoring copies back the same way.
  auto back = vault_restore(r.value().id, guard());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(dir / "a.jpg"), "aaaa");
  EXPECT_EQ(read_all(dir / "sub" / "b.jpg"), "bb");
  EXPECT_EQ(fs::read_symlink(dir / "latest"), "a.jpg");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

// A folder `levels` deep below `dir`, each level holding a one-byte file and
// the next level: its full paths are far longer than one system call takes.
void make_deep_folder(const fs::path& dir, int levels) {
  fs::create_directory(dir);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file >= 0) {
      (void)!::write(file, "x", 1);
      ::close(file);
    }
    (void)::mkdirat(fd, "level-dir", 0755);
    const int next = ::openat(fd, "level-dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

// The deepest folder level and the bytes of the files below `top`.
std::pair<int, std::uint64_t> levels_and_bytes(const fs::path& top) {
  std::pair<int, std::uint64_t> found{0, 0};
  platform::walk_tree(top.native(), {}, [&](const platform::TreeEntry& e) {
    if (e.is_dir()) found.first = std::max(found.first, e.depth);
    if (e.is_file_like() && e.meta) found.second += e.meta->size;
    return platform::Visit::Continue;
  });
  return found;
}

constexpr int kDeepLevels = 1100;

// Moved across volumes whole under the usual limit of 1,024 handles, and the
// original goes.
TEST_F(CrossVolumeTest, AFolderDeeperThanAnyPathMovesWholeUnderTheUsualHandleLimit) {
  const fs::path dir = other_.path() / "deep";
  make_deep_folder(dir, kDeepLevels);
  const auto whole = std::make_pair(kDeepLevels, static_cast<std::uint64_t>(kDeepLevels));
  ASSERT_EQ(levels_and_bytes(dir), whole);

  Result<VaultItem> r = Err{"not run"};
  ASSERT_TRUE(testing::with_few_file_handles(1024, [&] { r = move(dir); }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(r.value().size_bytes, static_cast<std::uint64_t>(kDeepLevels));
  EXPECT_EQ(levels_and_bytes(r.value().vault_path), whole);
  EXPECT_EQ(records(), std::vector<std::string>{record_of(r.value())});
}

// The removal of a whole tree (a vault entry that goes, a copy taken back)
// holds a bounded number of handles however deep the tree.
TEST_F(MoveTest, AFolderDeeperThanTheHandleLimitIsRemovedWhole) {
  const fs::path dir = home() / "Downloads" / "deep";
  fs::create_directories(dir.parent_path());
  make_deep_folder(dir, kDeepLevels);
  Status removed = Err{"not run"};
  ASSERT_TRUE(testing::with_few_file_handles(1024, [&] { removed = platform::remove_in(dir.parent_path(), "deep"); }));
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(platform::entry_exists(dir));
}

TEST_F(CrossVolumeTest, AFileAndALinkAreMovedAsThemselves) {
  write_file(other_.path() / "report.pdf", "pdf");
  fs::create_symlink(other_.path() / "report.pdf", other_.path() / "shortcut");
  auto l = move(other_.path() / "shortcut");
  auto f = move(other_.path() / "report.pdf");
  ASSERT_TRUE(l) << l.error();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(read_all(f.value().vault_path), "pdf");
  EXPECT_EQ(fs::read_symlink(l.value().vault_path), other_.path() / "report.pdf");
  EXPECT_FALSE(fs::exists(fs::symlink_status(other_.path() / "shortcut")));
  ASSERT_TRUE(vault_restore(f.value().id, guard()));
  ASSERT_TRUE(vault_restore(l.value().id, guard()));
  EXPECT_EQ(read_all(other_.path() / "shortcut"), "pdf");
}

TEST_F(CrossVolumeTest, ACopyFailingHalfwayIsRemovedAndTheOriginalStays) {
  fs::path dir = other_.path() / "project";
  write_file(dir / "a.txt", "a");
  write_file(dir / "b" / "c.txt", "c");
  // A device is no one's data to copy (pipes and sockets are copied).
  if (::mknod((dir / "b" / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device";
  write_file(dir / "z.txt", "z");
  auto r = move(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "copy failed: " + (dir / "b" / "null").string() +
                           " is not a regular file, folder, link, pipe or socket");
  EXPECT_EQ(read_all(dir / "a.txt"), "a");
  EXPECT_EQ(read_all(dir / "b" / "c.txt"), "c");
  EXPECT_EQ(read_all(dir / "z.txt"), "z");
  expect_vault_untouched();
}

// A removal that stops half-way never leaves the item half here, half in
// the vault: what went comes back from the copy, and the copy goes.
TEST_F(CrossVolumeTest, AnOriginalThatCannotBeRemovedIsPutBackWhole) {
  fs::path dir = other_.path() / "stubborn";
  for (int i = 0; i < 150; ++i) write_file(dir / ("free" + std::to_string(i) + ".txt"), "free " + std::to_string(i));
  write_file(dir / "sub" / "free.txt", "free");
  write_file(dir / "stuck.txt", "stuck");
  Unremovable stuck(dir / "stuck.txt");
  if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
  auto r = move(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to remove original dir: Operation not permitted; what was removed is back in its "
                       "place, so the item is whole there and nothing was moved");
  for (int i = 0; i < 150; ++i) EXPECT_EQ(read_all(dir / ("free" + std::to_string(i) + ".txt")), "free " + std::to_string(i));
  EXPECT_EQ(read_all(dir / "sub" / "free.txt"), "free");
  EXPECT_EQ(read_all(dir / "stuck.txt"), "stuck");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

TEST_F(CrossVolumeTest, AFailedInsertRemovesTheCopyAndLeavesTheOriginal) {
  sql("CREATE TRIGGER no_room BEFORE INSERT ON vault_items BEGIN SELECT RAISE(ABORT, 'database is full'); END");
  fs::path dir = other_.path() / "keep";
  write_file(dir / "f", "data");
  auto r = move(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to insert vault record: database is full");
  EXPECT_EQ(read_all(dir / "f"), "data");
  expect_vault_untouched();
}

TEST_F(CrossVolumeTest, RestoreNeverReplacesWhatNowLiesAtTheFormerPlace) {
  fs::path f = other_.path() / "notes.txt";
  write_file(f, "old");
  auto r = move(f);
  ASSERT_TRUE(r) << r.error();
  write_file(f, "new");
  auto back = vault_restore(r.value().id, guard());
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "Failed to restore: something already exists at " + f.string());
  EXPECT_EQ(read_all(f), "new");
  EXPECT_EQ(read_all(r.value().vault_path), "old");
  EXPECT_EQ(records().size(), 1u);
}

// The name a restore across volumes copies to, beside the place, already
// taken by something this restore did not make: it is not this restore's to
// remove.
TEST_F(CrossVolumeTest, RestoreLeavesAloneWhatAlreadyLiesUnderItsCopysName) {
  fs::path f = other_.path() / "notes.txt";
  write_file(f, "notes");
  write_file(other_.path() / "kept" / "diary.txt", "diary");
  auto r = move(f);
  ASSERT_TRUE(r) << r.error();
  const fs::path beside = other_.path() / (".quorvane-restore-" + std::to_string(r.value().id));
  for (bool as_link : {false, true}) {
    if (as_link) {
      fs::remove(beside);
      fs::create_directory_symlink(other_.path() / "kept", beside);
    } else {
      write_file(beside, "someone's own file");
    }
    auto back = vault_restore(r.value().id, guard());
    ASSERT_FALSE(back) << (as_link ? "link" : "file");
    EXPECT_EQ(back.error(), "Failed to restore: " + beside.string() + " is in the way; nothing was changed");
    if (as_link) {
      EXPECT_EQ(fs::read_symlink(beside), other_.path() / "kept");
      EXPECT_EQ(read_all(other_.path() / "kept" / "diary.txt"), "diary");
    } else {
      EXPECT_EQ(read_all(beside), "someone's own file");
    }
    EXPECT_FALSE(platform::entry_exists(f));
    EXPECT_EQ(read_all(r.value().vault_path), "notes");
    EXPECT_EQ(records(), std::vector<std::string>{record_of(r.value())});
    EXPECT_EQ(names_in(vault_dir()), std::vector<std::string>{fs::path(r.value().vault_path).filename().string()});
  }
  fs::remove(beside);
  ASSERT_TRUE(vault_restore(r.value().id, guard()));
  EXPECT_EQ(read_all(f), "notes");
}

// A name that is not valid UTF-8 (an old Latin-1 file name): the entry's name
// is made from the name's text, so the recorded vault path finds it again.
TEST_F(CrossVolumeTest, ANameThatIsNotValidTextIsFoundAgainAndComesBack) {
  const std::string raw = "caf\xe9.txt";
  for (const fs::path& dir : {home() / "Downloads", other_.path()}) {
    fs::path f = dir / raw;
    write_file(f, "menu");
    auto r = move(f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().name, "caf\xef\xbf\xbd.txt");
    EXPECT_EQ(read_all(r.value().vault_path), "menu");
    auto back = vault_restore(r.value().id, guard());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(read_all(f), "menu");
  }
  EXPECT_TRUE(records().empty());
}

// The page shows a name that is not valid text with U+FFFD and hands that
// text back: the move takes the entry it showed, by its real name, so the
// restore brings that name back; a text that shows two entries is refused.
TEST_F(MoveTest, AShownNameMovesTheEntryItShowedOrIsRefusedWhenItShowsTwo) {
  const fs::path dl = home() / "Downloads";
  const fs::path raw = dl / "big\xff";
  const fs::path twin = dl / "big\xEF\xBF\xBD";
  const std::string shown = twin.string();
  write_file(raw, std::string(20, 'b'));
  auto r = vault_move(shown, 14, "Downloads", guard());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().size_bytes, 20u);
  EXPECT_FALSE(fs::exists(raw));
  ASSERT_TRUE(vault_restore(r.value().id, guard()));
  EXPECT_EQ(read_all(raw), std::string(20, 'b'));
  EXPECT_FALSE(fs::exists(twin));

  write_file(twin, "twin");
  auto refused = vault_move(shown, 14, "Downloads", guard());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shown + " names more than one entry: several entries in " + dl.string() +
                                 " show as \"big\xEF\xBF\xBD\"; rename them so that each name is valid text");
  EXPECT_EQ(read_all(raw), std::string(20, 'b'));
  EXPECT_EQ(read_all(twin), "twin");
  expect_vault_untouched();
}

// A name of up to 255 bytes fits no longer behind the entry's time stamp:
// the entry's name is cut to fit, and the restore brings the full name back.
TEST_F(MoveTest, ANameTooLongForTheEntrysTimeStampIsCutToFit) {
  for (size_t length : {240u, 255u}) {
    // Two-byte characters, so that a cut could split one.
    std::string name = "x";
    while (name.size() + 2 <= length) name += "\xC3\xA9";
    while (name.size() < length) name += "y";
    const fs::path f = home() / "Downloads" / name;
    write_file(f, "long");
    auto first = move(f);
    ASSERT_TRUE(first) << length << ": " << first.error();
    write_file(f, "again");
    auto second = move(f);  // the same second: its own entry
    ASSERT_TRUE(second) << length << ": " << second.error();
    for (const auto& v : {first.value(), second.value()}) {
      const std::string entry = fs::path(v.vault_path).filename().string();
      EXPECT_LE(entry.size(), 255u);
      EXPECT_EQ(platform::sanitize_utf8(entry), entry) << "cut inside a character";
      EXPECT_EQ(v.name, name);
    }
    EXPECT_NE(first.value().vault_path, second.value().vault_path);
    ASSERT_TRUE(vault_restore(second.value().id, guard()));
    EXPECT_EQ(read_all(f), "again");
    fs::remove(f);
    ASSERT_TRUE(vault_restore(first.value().id, guard()));
    EXPECT_EQ(read_all(f), "long");
  }
  EXPECT_TRUE(records().empty());
}

// A link weighs what moving it takes: the link alone. The record, and what
// a purge answers as freed (what the link takes on disk), count the link,
// never the folder it leads to.
TEST_F(MoveTest, ALinkIsRecordedAndPurgedAsTheLinkItself) {
  const fs::path data = home() / "Documents" / "data";
  write_file(data / "big.bin", std::string(300'000, 'd'));
  const fs::path link = home() / "Downloads" / "data-link";
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(data, link);
  auto r = move(link, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().size_bytes, data.native().size());
  platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
  const std::uint64_t taken = on_disk(r.value().vault_path);
  auto freed = vault_purge(guard());
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(freed.value(), taken);
  EXPECT_EQ(fs::file_size(data / "big.bin"), 300'000u);
}

// The vault on a file system too small for the item: the copy breaks off.
TEST_F(MoveTest, AFullVaultFileSystemLeavesTheItemInPlace) {
  fs::path small_home = tmp_.path() / "small-home";
  fs::create_directories(small_home);
  if (::mount("tmpfs", small_home.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small_home};
  testing::ScopedEnv env({{"HOME", small_home.string()}});
  ASSERT_TRUE(init_vault());
  fs::path big = tmp_.path() / "spare" / "big.bin";
  write_file(big, std::string(3 << 20, 'q'));
  auto r = vault_move(big.string(), 14, "Downloads", MoveGuard{{tmp_.path() / "spare"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to copy to vault: No space left on device");
  EXPECT_EQ(fs::file_size(big), 3u << 20);
  EXPECT_TRUE(names_in(small_home / ".quorvane" / "vault").empty());
}

}  // namespace
}  // namespace quorvane::vault::test
