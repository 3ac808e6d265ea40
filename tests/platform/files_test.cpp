// The file routines the vault and the archive share: sizes, copies that never
// overwrite, and the routines that act through held handles.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/as_user.h"
#include "support/scoped_mount.h"
#include "support/special_entries.h"
#include "support/test_support.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::write_file;

using testing::read_all;

// Each test gets its own temporary folder, removed when the test ends.
class FilesTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
};

TEST_F(FilesTest, SizesCountFilesOnlyAndNeverFollowLinksBelowTheRoot) {
  fs::path d = tmp_.path() / "d";
  fs::create_directories(d / "empty");
  EXPECT_EQ(dir_size(d / "empty"), 0u);
  write_file(d / "ten", "0123456789");
  write_file(d / "sub" / "five", "01234");
  make_sparse_file(tmp_.path() / "outside", 1 << 20);
  fs::create_symlink(tmp_.path() / "outside", d / "link");
  // Only file bytes count: 10 + 5, with nothing for the folders and nothing for the 1 MiB file
  // behind the link.
  EXPECT_EQ(dir_size(d), 15u);
  EXPECT_EQ(path_size(d), 15u);
  EXPECT_EQ(path_size(d / "ten"), 10u);
  // A path that does not exist weighs zero rather than failing.
  EXPECT_EQ(path_size(d / "missing"), 0u);
  fs::create_directory_symlink(d, tmp_.path() / "dirlink");
  // A move takes a link alone: it weighs its own text, never its target.
  EXPECT_EQ(path_size(tmp_.path() / "dirlink"), d.native().size());
  EXPECT_EQ(path_size(d / "link"), (tmp_.path() / "outside").native().size());
}

// Copies of a held folder, as the vault and the archive make them.
class CopyTest : public FilesTest {
 protected:
  fs::path src() const { return tmp_.path() / "src"; }
  fs::path dst() const { return tmp_.path() / "out" / "copy"; }
  // Copies src() to `to` (whose folder is made when missing).
  Status copy(Links links, const fs::path& to) {
    // The source is held below the temporary folder, so a hold failure comes back as the error
    // without any copy being tried.
    auto held = hold_entry(tmp_.path(), src());
    if (!held) return Err{held.error()};
    fs::create_directories(to.parent_path());
    // The target's parent is opened as a folder so copy_held can create the last name inside it;
    // the handle closes when dir goes out of scope.
    UniqueFd dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return copy_held(held.value(), dir.get(), to.filename().native(), links);
  }
  Status copy(Links links) { return copy(links, dst()); }
};

TEST_F(CopyTest, CopiesEveryEntryWithModesTimesAndHoles) {
  write_file(src() / "a.txt", "alpha");
  write_file(src() / "deep" / "er" / "b.txt", "beta");
  ::chmod((src() / "a.txt").c_str(), 0640);
  testing::set_age_days(src() / "a.txt", 40, 30);
  make_sparse_file(src() / "sparse.img", 64ull << 20);
  auto r = copy(Links::Keep);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(dst() / "a.txt"), "alpha");
  EXPECT_EQ(read_all(dst() / "deep" / "er" / "b.txt"), "beta");
  struct stat a{}, b{};
  ASSERT_EQ(::stat((src() / "a.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((dst() / "a.txt").c_str(), &b), 0);
  // Permission bits and modification time carry over to the copy.
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  ASSERT_EQ(::stat((dst() / "sparse.img").c_str(), &b), 0);
  EXPECT_EQ(b.st_size, 64ll << 20);
  // 64 MiB of apparent size must take under 1 MiB of blocks in the copy.
  EXPECT_LT(b.st_blocks * 512, 1 << 20) << "a hole stays a hole";
  EXPECT_EQ(dir_size(dst()), dir_size(src()));
}

TEST_F(CopyTest, NeverWritesIntoAnExistingTarget) {
  write_file(src() / "a.txt", "new");
  write_file(dst() / "a.txt", "old");
  auto r = copy(Links::Keep);
  ASSERT_FALSE(r);
  // The copy stops at creating its top folder, so the file already in the target keeps its old
  // text.
  EXPECT_EQ(r.error(), "mkdir failed: File exists");
  EXPECT_EQ(read_all(dst() / "a.txt"), "old");
}

TEST_F(CopyTest, KeepsLinksAsLinksOrFollowsThem) {
  write_file(tmp_.path() / "target.txt", "pointed at");
  write_file(src() / "f", "x");
  fs::create_symlink(tmp_.path() / "target.txt", src() / "link");
  fs::create_symlink("gone", src() / "dangling");

  ASSERT_TRUE(copy(Links::Keep));
  EXPECT_TRUE(fs::is_symlink(dst() / "link"));
  // A dangling link is copied as a link with its text unchanged.
  EXPECT_EQ(fs::read_symlink(dst() / "dangling"), "gone");

  // The dangling link is taken away first, so the following copy only meets links that lead
  // somewhere.
  fs::remove(src() / "dangling");
  fs::path followed = tmp_.path() / "followed";
  ASSERT_TRUE(copy(Links::Follow, followed));
  // Following a link copies what it points to, as a plain file.
  EXPECT_FALSE(fs::is_symlink(followed / "link"));
  EXPECT_EQ(read_all(followed / "link"), "pointed at");
}

// A failed copy takes back what it made.
TEST_F(CopyTest, ALinkCycleFailsInsteadOfCopyingWithoutEnd) {
  write_file(src() / "inner" / "f", "x");
  fs::create_directory_symlink(src(), src() / "inner" / "loop");
  // loop leads back to src, which is already being copied, so following it would never end.
  auto r = copy(Links::Follow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Link cycle: " + (src() / "inner" / "loop").string() + " leads back into a folder that is being copied");
  // The failed copy leaves no target behind.
  EXPECT_FALSE(fs::exists(dst()));
}

// ---- Held handles --------------------------------------------------------

TEST_F(FilesTest, AHoldGoesFolderByFolderAndRefusesALinkOnTheWay) {
  const fs::path root = tmp_.path() / "home";
  write_file(root / "a" / "b" / "item.txt", "mine");
  write_file(tmp_.path() / "outside" / "item.txt", "not mine");
  fs::create_directory_symlink(tmp_.path() / "outside", root / "a" / "link");

  // The hold walks from root through a and b one folder at a time.
  auto held = hold_entry(root, root / "a" / "b" / "item.txt");
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held.value().exists());
  EXPECT_EQ(held.value().name, "item.txt");

  auto through_link = hold_entry(root, root / "a" / "link" / "item.txt");
  ASSERT_FALSE(through_link);
  // The error names the link found on the way, not the whole path.
  EXPECT_EQ(through_link.error(), (root / "a" / "link").string() + " is a link or not a folder");
  // The last name is held as it is: a link, never what it points to.
  auto the_link = hold_entry(root, root / "a" / "link");
  ASSERT_TRUE(the_link) << the_link.error();
  EXPECT_TRUE(the_link.value().is_link());

  // A path outside the root, one holding "..", and the root itself cannot be held.
  EXPECT_FALSE(hold_entry(root, tmp_.path() / "outside" / "item.txt"));
  EXPECT_FALSE(hold_entry(root, root / "a" / ".." / "a" / "b"));
  EXPECT_FALSE(hold_entry(root, root));

  // With MissingFolders::Make the missing folders on the way are made, while the last name stays
  // absent.
  auto made = hold_entry(root, root / "new" / "er" / "item", MissingFolders::Make);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made.value().exists());
  EXPECT_TRUE(fs::is_directory(root / "new" / "er"));
  // Making folders stops at the link too, so nothing appears in the folder it points to.
  EXPECT_FALSE(hold_entry(root, root / "a" / "link" / "new" / "item", MissingFolders::Make));
  EXPECT_FALSE(fs::exists(tmp_.path() / "outside" / "new"));
}

// Swapped after it was held, the folder on the way no longer matters: the
// copy and the removal act on the folder held, and a name swapped under the
// held folder is refused.
TEST_F(FilesTest, CopyAndRemovalActOnWhatWasHeldWhateverTheNamesSayLater) {
  const fs::path root = tmp_.path() / "home";
  write_file(root / "p" / "item" / "a.txt", "mine");
  write_file(root / "p" / "item" / "sub" / "b.txt", "mine too");
  // The outside tree mirrors the held one in names and sizes ("othr" and "mine" are both 4 bytes),
  // so only the identity of each entry tells them apart.
  write_file(tmp_.path() / "outside" / "item" / "a.txt", "othr");
  write_file(tmp_.path() / "outside" / "item" / "sub" / "b.txt", "othr too");
  auto held = hold_entry(root, root / "p" / "item");
  ASSERT_TRUE(held) << held.error();
  // After these two lines the name p leads outside, while the hold still refers to the original
  // folder, now p.real.
  fs::rename(root / "p", root / "p.real");
  fs::create_directory_symlink(tmp_.path() / "outside", root / "p");

  fs::create_directories(tmp_.path() / "vault");
  UniqueFd vault(::open((tmp_.path() / "vault").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  CopiedIdentities read;
  // read records the identity of each entry the copy read; the removal below takes only entries
  // matching it.
  ASSERT_TRUE(copy_held(held.value(), vault.get(), "copy", Links::Keep, &read));
  EXPECT_EQ(read_all(tmp_.path() / "vault" / "copy" / "a.txt"), "mine");
  // A mirror of the copy's names, sizes and times outside is not what the
  // copy read: it is never taken.
  ASSERT_TRUE(remove_copied_held(held.value(), vault.get(), "copy", &read));
  // The original under its new name is removed, and the outside mirror behind the name p is
  // untouched.
  EXPECT_FALSE(fs::exists(root / "p.real" / "item"));
  EXPECT_EQ(read_all(tmp_.path() / "outside" / "item" / "a.txt"), "othr");
  EXPECT_EQ(read_all(tmp_.path() / "outside" / "item" / "sub" / "b.txt"), "othr too");

  // A name swapped under the held folder is not what was held.
  write_file(root / "p.real" / "f.txt", "first");
  // "first" and "other" have the same size, so the swap can only be told by identity.
  auto file = hold_at(::open((root / "p.real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "f.txt");
  ASSERT_TRUE(file);
  fs::rename(root / "p.real" / "f.txt", root / "p.real" / "f.old");
  write_file(root / "p.real" / "f.txt", "other");
  // The held file no longer matches the entry at its name, so the copy is refused and nothing is
  // made.
  EXPECT_FALSE(copy_held(file.value(), vault.get(), "f", Links::Keep));
  EXPECT_FALSE(fs::exists(tmp_.path() / "vault" / "f"));
}

// A removal that stopped half-way: what went comes back from the copy, and
// what stayed (changed since) stays as it is.
TEST_F(FilesTest, PutBackFillsInWhatARemovalTook) {
  const fs::path root = tmp_.path() / "home";
  for (const char* n : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "z.txt"}) write_file(root / "item" / n, n);
  fs::create_symlink("a.txt", root / "item" / "link");
  auto held = hold_entry(root, root / "item");
  ASSERT_TRUE(held);
  fs::create_directories(tmp_.path() / "vault");
  UniqueFd vault(::open((tmp_.path() / "vault").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  CopiedIdentities read;
  ASSERT_TRUE(copy_held(held.value(), vault.get(), "copy", Links::Keep, &read));
  // z.txt is rewritten after the copy, so its content no longer matches what was read.
  write_file(root / "item" / "z.txt", "written meanwhile");
  auto removed = remove_copied_held(held.value(), vault.get(), "copy", &read);
  ASSERT_FALSE(removed);
  // The removal takes what matches the copy and stops at z.txt, so sub is already gone.
  EXPECT_EQ(removed.error(), (root / "item" / "z.txt").string() + " changed after it was copied and stays in place");
  EXPECT_FALSE(fs::exists(root / "item" / "sub"));

  // Only missing entries are restored from the copy; the rewritten z.txt keeps its newer text.
  ASSERT_TRUE(put_back_held(vault.get(), "copy", held.value()));
  EXPECT_EQ(read_all(root / "item" / "a.txt"), "a.txt");
  EXPECT_EQ(read_all(root / "item" / "sub" / "deep" / "c.txt"), "sub/deep/c.txt");
  EXPECT_EQ(fs::read_symlink(root / "item" / "link"), "a.txt");
  EXPECT_EQ(read_all(root / "item" / "z.txt"), "written meanwhile");

  // A file item removed whole comes back whole.
  write_file(root / "one.bin", "single");
  auto one = hold_entry(root, root / "one.bin");
  ASSERT_TRUE(copy_held(one.value(), vault.get(), "one", Links::Keep));
  fs::remove(root / "one.bin");
  // For a held file the whole item is written back at its name.
  ASSERT_TRUE(put_back_held(vault.get(), "one", one.value()));
  EXPECT_EQ(read_all(root / "one.bin"), "single");
}

TEST_F(FilesTest, SameTreeNamesTheFirstDifference) {
  const fs::path a = tmp_.path() / "a";
  write_file(a / "f.txt", "12345");
  testing::set_age_days(a / "f.txt", 1, 1);  // a rewrite now is seen by its time
  write_file(a / "sub" / "g.txt", "x");
  fs::create_symlink("f.txt", a / "l");
  // a is held and copied into c as b, and both are opened as folders so same_tree can compare them
  // entry by entry.
  auto held = hold_entry(tmp_.path(), a);
  fs::create_directories(tmp_.path() / "c");
  UniqueFd c(::open((tmp_.path() / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(copy_held(held.value(), c.get(), "b", Links::Keep));
  const fs::path b = tmp_.path() / "c" / "b";
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(same_tree(fa.get(), a.string(), fb.get()));

  // Each case starts from a fresh copy and changes one side; the expected message names the entry
  // by its path under a, the display path passed to same_tree.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string text;
  } cases[] = {
      {"a file missing", [&] { fs::remove(b / "sub" / "g.txt"); }, (a / "sub" / "g.txt").string() + " is missing from the copy"},
      {"another size", [&] { write_file(b / "f.txt", "1234"); }, (a / "f.txt").string() + " has another size in the copy"},
      {"same size, rewritten", [&] { write_file(a / "f.txt", "54321"); }, (a / "f.txt").string() + " changed while it was copied"},
      {"a new file", [&] { write_file(a / "new.txt", ""); }, (a / "new.txt").string() + " is missing from the copy"},
      {"a link elsewhere", [&] { fs::remove(b / "l"); fs::create_symlink("g", b / "l"); }, (a / "l").string() + " leads elsewhere in the copy"},
  };
  for (const auto& k : cases) {
    // Clears what the previous case left: the old copy and any new.txt added to a.
    fs::remove_all(b);
    fs::remove_all(a / "new.txt");
    ASSERT_TRUE(copy_held(held.value(), c.get(), "b", Links::Keep)) << k.name;
    // The copy was remade, so the handle to b is reopened on the new folder.
    fb = UniqueFd(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    k.change();
    auto r = same_tree(fa.get(), a.string(), fb.get());
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.text) << k.name;
  }
}


// ---- What copies, removals and put-backs keep -----------------------------

std::string xattr_of(const fs::path& p, const char* key) {
  char value[256];
  // lgetxattr reads the link itself, not its target; any failure, including a value longer than
  // 256 bytes, gives "(none)".
  const ssize_t n = ::lgetxattr(p.c_str(), key, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

std::vector<std::string> names_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted, because directory order is not fixed.
  std::sort(out.begin(), out.end());
  return out;
}

struct stat stat_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st;
}

class HeldCopyTest : public FilesTest {
 protected:
  void SetUp() override {
    // The vault folder and its open handle are shared by every test of this fixture.
    fs::create_directories(vault_path());
    vault_ = UniqueFd(::open(vault_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  fs::path root() const { return tmp_.path() / "home"; }
  fs::path item() const { return root() / "item"; }
  fs::path vault_path() const { return tmp_.path() / "vault"; }
  fs::path copy() const { return vault_path() / "copy"; }
  // A hold failure throws, so a test cannot go on with an entry it does not hold.
  HeldEntry held(const fs::path& p) {
    auto h = hold_entry(root(), p);
    if (!h) throw std::runtime_error(h.error());
    return std::move(h).value();
  }
  // Holds the item afresh on each call and copies it to the vault as "copy".
  Status copy_item(CopiedIdentities* read = nullptr) { return copy_held(held(item()), vault_.get(), "copy", Links::Keep, read); }
  UniqueFd vault_;
};

// What a restore must give back arrives with the copy: one file under
// several names stays one file, extended attributes and (as root) owners
// stay, pipes and sockets are made as what they are without being opened.
// A device is no one's data and fails the copy.
TEST_F(HeldCopyTest, KeepsHardLinksAttributesOwnersPipesAndSockets) {
  write_file(item() / "a.bin", "one file, two names");
  fs::create_directories(item() / "sub");
  fs::create_hard_link(item() / "a.bin", item() / "sub" / "a-again.bin");
  ASSERT_EQ(::mkfifo((item() / "pipe").c_str(), 0640), 0);
  ASSERT_TRUE(testing::make_socket(item() / "sock"));
  // Extended attributes are checked only where the file system accepts user attributes.
  const bool xattrs = ::lsetxattr((item() / "a.bin").c_str(), "user.origin", "web", 3, 0) == 0 &&
                      ::lsetxattr((item() / "sub").c_str(), "user.tag", "kept", 4, 0) == 0;
  // Owners can only be set to other ids as root, so they are checked only then.
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    ASSERT_EQ(::lchown((item() / "a.bin").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::lchown((item() / "sub").c_str(), 4244, 4345), 0);
    ASSERT_EQ(::lchown((item() / "pipe").c_str(), 4246, 4347), 0);
  }
  ASSERT_TRUE(copy_item());

  const struct stat first = stat_of(copy() / "a.bin");
  const struct stat second = stat_of(copy() / "sub" / "a-again.bin");
  // Two names of one source file must stay two names of one copied file: same inode and a link
  // count of 2.
  EXPECT_EQ(first.st_ino, second.st_ino) << "two names of one file became two files";
  EXPECT_EQ(first.st_nlink, 2u);
  EXPECT_EQ(read_all(copy() / "sub" / "a-again.bin"), "one file, two names");
  EXPECT_TRUE(S_ISFIFO(stat_of(copy() / "pipe").st_mode));
  EXPECT_EQ(stat_of(copy() / "pipe").st_mode & 07777, 0640u);
  EXPECT_TRUE(S_ISSOCK(stat_of(copy() / "sock").st_mode));
  if (xattrs) {
    EXPECT_EQ(xattr_of(copy() / "a.bin", "user.origin"), "web");
    EXPECT_EQ(xattr_of(copy() / "sub", "user.tag"), "kept");
  }
  if (root_user) {
    EXPECT_EQ(first.st_uid, 4242u);
    EXPECT_EQ(first.st_gid, 4343u);
    EXPECT_EQ(stat_of(copy() / "sub").st_uid, 4244u);
    EXPECT_EQ(stat_of(copy() / "pipe").st_gid, 4347u);
  }
  UniqueFd a(::open(item().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd b(::open(copy().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(same_tree(a.get(), item().string(), b.get()));

  // Making a character device needs root; without it the device part of the test is left out.
  if (::mknod((item() / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return;  // needs root
  fs::remove_all(copy());
  auto r = copy_item();
  ASSERT_FALSE(r);
  // A device fails the whole copy, and the partial copy is taken away.
  EXPECT_EQ(r.error(), "copy failed: " + (item() / "null").string() + " is not a regular file, folder, link, pipe or socket");
  EXPECT_FALSE(fs::exists(copy()));
}

// Removing a copied original whose folder was renamed, and another made at
// its name, half-way: the put-back fills the item's own folder wherever it
// is now, never the newcomer, and the item is checked whole there.
TEST_F(HeldCopyTest, APutBackFillsTheItemsOwnFolderWhereverItIsNow) {
  for (int i = 0; i < 20; ++i) write_file(item() / ("f" + std::to_string(i)), std::to_string(i));
  write_file(item() / "sub" / "deep.txt", "deep");
  HeldEntry h = held(item());
  // own is a handle to the item's folder, kept so later calls can reach that folder whatever its
  // name becomes.
  auto own = open_held_dir(h);
  ASSERT_TRUE(own);
  CopiedIdentities read;
  ASSERT_TRUE(copy_held(h, vault_.get(), "copy", Links::Keep, &read));
  // The item's folder moves to item.old and a new folder takes the name item.
  fs::rename(item(), root() / "item.old");
  write_file(item() / "newcomer.txt", "someone else's");

  // Given own, the removal works inside the held folder; it does not succeed, yet it has emptied
  // item.old.
  auto removed = remove_copied_held(h, vault_.get(), "copy", &read, own.value().get());
  ASSERT_FALSE(removed);
  EXPECT_TRUE(fs::is_empty(root() / "item.old")) << "the removal went on through the held folder";
  // The put-back and the check both go through own, so item.old is filled and checked, never the
  // newcomer's folder.
  ASSERT_TRUE(put_back_held(vault_.get(), "copy", h, own.value().get()));
  ASSERT_TRUE(holds_whole_item(h, own.value().get(), vault_.get(), "copy", &read));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_all(root() / "item.old" / ("f" + std::to_string(i))), std::to_string(i));
  EXPECT_EQ(read_all(root() / "item.old" / "sub" / "deep.txt"), "deep");
  EXPECT_EQ(names_of(item()), std::vector<std::string>{"newcomer.txt"});

  // A file item gone, and something else at its name: nothing can be put
  // back, and that is a failure.
  write_file(root() / "one.bin", "single");
  HeldEntry one = held(root() / "one.bin");
  ASSERT_TRUE(copy_held(one, vault_.get(), "one", Links::Keep));
  write_file(root() / "another.bin", "another file");
  // rename puts a different file at one.bin, so the name no longer leads to the held file.
  fs::rename(root() / "another.bin", root() / "one.bin");
  auto back = put_back_held(vault_.get(), "one", one);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), (root() / "one.bin").string() + " is now something else, so the item could not be put back there");
  // With no folder handle and no read record, the check still fails because the entry at the name
  // is not the held one.
  EXPECT_FALSE(holds_whole_item(one, -1, vault_.get(), "one", nullptr));
  EXPECT_EQ(read_all(root() / "one.bin"), "another file");

  // A file of the folder removed and another put at its name: not whole.
  HeldEntry again = held(root() / "item.old");
  auto again_fd = open_held_dir(again);
  write_file(root() / "f3.new", "not the copied bytes");
  // f3 is replaced by a file of its own identity, which the check finds even though the rest of
  // the folder is whole.
  fs::rename(root() / "f3.new", root() / "item.old" / "f3");
  auto whole = holds_whole_item(again, again_fd.value().get(), vault_.get(), "copy", &read);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), (root() / "item.old" / "f3").string() + " is another file than the one copied");
}

// Freed means freed on disk: a file's blocks count once its last name goes.
TEST_F(HeldCopyTest, ARemovalAnswersTheBytesItFreedOnDisk) {
  const fs::path disk = tmp_.path() / "disk";
  // A private tmpfs gives a file system where statvfs counts can be compared without other
  // activity on the disk.
  testing::ScopedTmpfs tmpfs(disk, 64);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.error();
  const fs::path entry = disk / "entry";
  write_file(entry / "twice.bin", std::string(3 << 20, 't'));
  fs::create_directories(entry / "sub");
  fs::create_hard_link(entry / "twice.bin", entry / "sub" / "twice-again.bin");
  write_file(disk / "kept-outside.bin", std::string(2 << 20, 'k'));
  fs::create_hard_link(disk / "kept-outside.bin", entry / "also-outside.bin");
  make_sparse_file(entry / "sparse.img", 512ull << 20);
  // twice.bin's blocks count once, since both its names are inside entry; also-outside.bin counts
  // nothing, since kept-outside.bin keeps that file alive; the two folders' own blocks count too.
  const std::uint64_t expected = stat_of(entry / "twice.bin").st_blocks * 512ull +
                                 stat_of(entry / "sparse.img").st_blocks * 512ull +
                                 stat_of(entry).st_blocks * 512ull + stat_of(entry / "sub").st_blocks * 512ull;
  struct statvfs before{}, after{};
  ASSERT_EQ(::statvfs(disk.c_str(), &before), 0);
  UniqueFd d(::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::uint64_t freed = 0;
  ASSERT_TRUE(remove_at(d.get(), "entry", &freed));
  ASSERT_EQ(::statvfs(disk.c_str(), &after), 0);
  EXPECT_EQ(freed, expected);
  // The answered bytes must match the free blocks the file system gained, multiplied by its
  // fragment size.
  EXPECT_EQ(freed, (after.f_bfree - before.f_bfree) * after.f_frsize) << "answered is not what the disk got back";
  // The file with a name outside entry keeps its content.
  EXPECT_EQ(read_all(disk / "kept-outside.bin").size(), 2u << 20);
}

// Another mount below a folder is another drive's: never sized, copied or
// removed, and found before anything is done.
TEST_F(HeldCopyTest, NoRoutineEntersAMountBelow) {
  write_file(tmp_.path() / "elsewhere" / "theirs.txt", "another file system's");
  write_file(item() / "own.txt", "12345");
  testing::ScopedBindMount bind(tmp_.path() / "elsewhere", item() / "sub" / "mnt");
  if (!bind.mounted()) GTEST_SKIP() << "cannot bind-mount: " << bind.error();
  UniqueFd r(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The mount point is found below item and reported through the display path given.
  EXPECT_EQ(mount_point_in(r.get(), "item", item().string()), (item() / "sub" / "mnt").string());
  UniqueFd in_sub(::open((item() / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // When the named folder is itself the mount point, its own display name is returned.
  EXPECT_EQ(mount_point_in(in_sub.get(), "mnt", "mnt"), "mnt") << "the folder is itself a mount point";
  write_file(root() / "plain" / "f", "x");
  EXPECT_EQ(mount_point_in(r.get(), "plain", "plain"), std::nullopt);
  // Only own.txt's five bytes count; the mounted file is not sized.
  EXPECT_EQ(dir_size(item()), 5u);

  auto copied = copy_item();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            "copy failed: " + (item() / "sub" / "mnt").string() + " is where another file system is mounted; unmount it first");
  // The mount is found before anything is written, so no copy is left.
  EXPECT_FALSE(fs::exists(copy()));
  auto removed = remove_at(r.get(), "item");
  ASSERT_FALSE(removed);
  // The error path is built from the name relative to the handle, here "item/sub/mnt".
  EXPECT_EQ(removed.error(), (std::string("item/sub/mnt")) + " is where another file system is mounted; unmount it first");
  EXPECT_EQ(read_all(tmp_.path() / "elsewhere" / "theirs.txt"), "another file system's");
}

// Go's module cache makes its folders read-only for their owner: removing
// them (and removing an original after its copy) opens the user's own
// folders for the owner first, as a careful rm does.
TEST_F(HeldCopyTest, TheUsersOwnReadOnlyFoldersAreRemoved) {
  // The removals must run as a user who owns the folders without root's power to ignore
  // permissions, so the test needs a spare user.
  if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const fs::path& top : {item(), root() / "second"}) {
    write_file(top / "pkg@v1.2.3" / "go.mod", "module pkg");
    write_file(top / "pkg@v1.2.3" / "sub" / "x.go", "package sub");
    // Files read-only for everyone, then folders read-only and listable, innermost first.
    for (const auto& p : {top / "pkg@v1.2.3" / "go.mod", top / "pkg@v1.2.3" / "sub" / "x.go"}) ::chmod(p.c_str(), 0444);
    for (const auto& p : {top / "pkg@v1.2.3" / "sub", top / "pkg@v1.2.3"}) ::chmod(p.c_str(), 0555);
  }
  testing::give_to_spare_user(tmp_.path());
  // Each step returns its error text as soon as it fails, so an empty string means every removal
  // and the copy succeeded.
  const std::string said = testing::run_as_spare_user([&]() -> std::string {
    UniqueFd r(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (auto s = remove_at(r.get(), "item"); !s) return "remove_at: " + s.error();
    auto h = hold_entry(root(), root() / "second");
    if (!h) return h.error();
    CopiedIdentities read;
    if (auto s = copy_held(h.value(), vault_.get(), "copy", Links::Keep, &read); !s) return "copy: " + s.error();
    if (auto s = remove_copied_held(h.value(), vault_.get(), "copy", &read); !s) return "removing the original: " + s.error();
    if (auto s = remove_at(vault_.get(), "copy"); !s) return "removing the copy: " + s.error();
    return "";
  });
  EXPECT_EQ(said, "");
  EXPECT_FALSE(fs::exists(item()));
  EXPECT_FALSE(fs::exists(root() / "second"));
  EXPECT_FALSE(fs::exists(copy()));
}

}  // namespace
}  // namespace quorvane::platform
