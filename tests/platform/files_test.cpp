// The file routines the vault and the archive share: sizes, copies that never
// overwrite, and the routines that act through held handles.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::write_file;

using testing::read_all;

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
  EXPECT_EQ(dir_size(d), 15u);
  EXPECT_EQ(path_size(d), 15u);
  EXPECT_EQ(path_size(d / "ten"), 10u);
  EXPECT_EQ(path_size(d / "missing"), 0u);
  fs::create_directory_symlink(d, tmp_.path() / "dirlink");
  // A move takes a link alone: it weighs its own text, never its target.
  EXPECT_EQ(path_size(tmp_.path() / "dirlink"), d.native().size());
  EXPECT_EQ(path_size(d / "link"), (tmp_.path() / "outside").native().size());
}

class CopyTest : public FilesTest {
 protected:
  fs::path src() const { return tmp_.path() / "src"; }
  fs::path dst() const { return tmp_.path() / "out" / "copy"; }
};

TEST_F(CopyTest, CopiesEveryEntryWithModesTimesAndHoles) {
  write_file(src() / "a.txt", "alpha");
  write_file(src() / "deep" / "er" / "b.txt", "beta");
  ::chmod((src() / "a.txt").c_str(), 0640);
  testing::set_age_days(src() / "a.txt", 40, 30);
  make_sparse_file(src() / "sparse.img", 64ull << 20);
  auto r = copy_dir_recursive(src(), dst(), Links::Keep);
  ASSERT_TRUE(r.status) << r.status.error();
  EXPECT_TRUE(r.created_target);
  EXPECT_EQ(read_all(dst() / "a.txt"), "alpha");
  EXPECT_EQ(read_all(dst() / "deep" / "er" / "b.txt"), "beta");
  struct stat a{}, b{};
  ASSERT_EQ(::stat((src() / "a.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((dst() / "a.txt").c_str(), &b), 0);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  ASSERT_EQ(::stat((dst() / "sparse.img").c_str(), &b), 0);
  EXPECT_EQ(b.st_size, 64ll << 20);
  EXPECT_LT(b.st_blocks * 512, 1 << 20) << "a hole stays a hole";
  EXPECT_EQ(dir_size(dst()), dir_size(src()));
}

TEST_F(CopyTest, NeverWritesIntoAnExistingTarget) {
  write_file(src() / "a.txt", "new");
  write_file(dst() / "a.txt", "old");
  auto r = copy_dir_recursive(src(), dst(), Links::Keep);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "mkdir failed: File exists");
  EXPECT_FALSE(r.created_target);
  EXPECT_EQ(read_all(dst() / "a.txt"), "old");
}

TEST_F(CopyTest, KeepsLinksAsLinksOrFollowsThem) {
  write_file(tmp_.path() / "target.txt", "pointed at");
  write_file(src() / "f", "x");
  fs::create_symlink(tmp_.path() / "target.txt", src() / "link");
  fs::create_symlink("gone", src() / "dangling");

  ASSERT_TRUE(copy_dir_recursive(src(), dst(), Links::Keep).status);
  EXPECT_TRUE(fs::is_symlink(dst() / "link"));
  EXPECT_EQ(fs::read_symlink(dst() / "dangling"), "gone");

  fs::remove(src() / "dangling");
  fs::path followed = tmp_.path() / "followed";
  ASSERT_TRUE(copy_dir_recursive(src(), followed, Links::Follow).status);
  EXPECT_FALSE(fs::is_symlink(followed / "link"));
  EXPECT_EQ(read_all(followed / "link"), "pointed at");
}

TEST_F(CopyTest, ALinkCycleFailsInsteadOfCopyingWithoutEnd) {
  write_file(src() / "inner" / "f", "x");
  fs::create_directory_symlink(src(), src() / "inner" / "loop");
  auto r = copy_dir_recursive(src(), dst(), Links::Follow);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(),
            "Link cycle: " + (src() / "inner" / "loop").string() + " leads back into a folder that is being copied");
  EXPECT_TRUE(r.created_target);
}

TEST_F(CopyTest, APipeFailsTheCopyWithoutWaitingOnIt) {
  write_file(src() / "a", "x");
  ASSERT_EQ(::mkfifo((src() / "pipe").c_str(), 0600), 0);
  for (Links links : {Links::Keep, Links::Follow}) {
    fs::remove_all(dst());
    auto r = copy_dir_recursive(src(), dst(), links);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error(), "copy failed: " + (src() / "pipe").string() + " is not a regular file, folder or link");
  }
}

TEST_F(CopyTest, AFileSourceFailsAsAFolderThatCannotBeListed) {
  write_file(src(), "just a file");
  auto r = copy_dir_recursive(src(), dst(), Links::Follow);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "readdir failed: Not a directory");
  EXPECT_TRUE(r.created_target);
}

// ---- Held handles --------------------------------------------------------

TEST_F(FilesTest, AHoldGoesFolderByFolderAndRefusesALinkOnTheWay) {
  const fs::path root = tmp_.path() / "home";
  write_file(root / "a" / "b" / "item.txt", "mine");
  write_file(tmp_.path() / "outside" / "item.txt", "not mine");
  fs::create_directory_symlink(tmp_.path() / "outside", root / "a" / "link");

  auto held = hold_entry(root, root / "a" / "b" / "item.txt");
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held.value().exists());
  EXPECT_EQ(held.value().name, "item.txt");

  auto through_link = hold_entry(root, root / "a" / "link" / "item.txt");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), (root / "a" / "link").string() + " is a link or not a folder");
  // The last name is held as it is: a link, never what it points to.
  auto the_link = hold_entry(root, root / "a" / "link");
  ASSERT_TRUE(the_link) << the_link.error();
  EXPECT_TRUE(the_link.value().is_link());

  EXPECT_FALSE(hold_entry(root, tmp_.path() / "outside" / "item.txt"));
  EXPECT_FALSE(hold_entry(root, root / "a" / ".." / "a" / "b"));
  EXPECT_FALSE(hold_entry(root, root));

  auto made = hold_entry(root, root / "new" / "er" / "item", MissingFolders::Make);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made.value().exists());
  EXPECT_TRUE(fs::is_directory(root / "new" / "er"));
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
  write_file(tmp_.path() / "outside" / "item" / "a.txt", "othr");
  write_file(tmp_.path() / "outside" / "item" / "sub" / "b.txt", "othr too");
  auto held = hold_entry(root, root / "p" / "item");
  ASSERT_TRUE(held) << held.error();
  fs::rename(root / "p", root / "p.real");
  fs::create_directory_symlink(tmp_.path() / "outside", root / "p");

  fs::create_directories(tmp_.path() / "vault");
  UniqueFd vault(::open((tmp_.path() / "vault").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  CopiedIdentities read;
  ASSERT_TRUE(copy_held(held.value(), vault.get(), "copy", Links::Keep, &read));
  EXPECT_EQ(read_all(tmp_.path() / "vault" / "copy" / "a.txt"), "mine");
  // A mirror of the copy's names, sizes and times outside is not what the
  // copy read: it is never taken.
  ASSERT_TRUE(remove_copied_held(held.value(), vault.get(), "copy", &read));
  EXPECT_FALSE(fs::exists(root / "p.real" / "item"));
  EXPECT_EQ(read_all(tmp_.path() / "outside" / "item" / "a.txt"), "othr");
  EXPECT_EQ(read_all(tmp_.path() / "outside" / "item" / "sub" / "b.txt"), "othr too");

  // A name swapped under the held folder is not what was held.
  write_file(root / "p.real" / "f.txt", "first");
  auto file = hold_at(::open((root / "p.real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "f.txt");
  ASSERT_TRUE(file);
  fs::rename(root / "p.real" / "f.txt", root / "p.real" / "f.old");
  write_file(root / "p.real" / "f.txt", "other");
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
  write_file(root / "item" / "z.txt", "written meanwhile");
  auto removed = remove_copied_held(held.value(), vault.get(), "copy", &read);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), (root / "item" / "z.txt").string() + " changed after it was copied and stays in place");
  EXPECT_FALSE(fs::exists(root / "item" / "sub"));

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
  ASSERT_TRUE(put_back_held(vault.get(), "one", one.value()));
  EXPECT_EQ(read_all(root / "one.bin"), "single");
}

TEST_F(FilesTest, SameTreeNamesTheFirstDifference) {
  const fs::path a = tmp_.path() / "a";
  write_file(a / "f.txt", "12345");
  testing::set_age_days(a / "f.txt", 1, 1);  // a rewrite now is seen by its time
  write_file(a / "sub" / "g.txt", "x");
  fs::create_symlink("f.txt", a / "l");
  auto held = hold_entry(tmp_.path(), a);
  fs::create_directories(tmp_.path() / "c");
  UniqueFd c(::open((tmp_.path() / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(copy_held(held.value(), c.get(), "b", Links::Keep));
  const fs::path b = tmp_.path() / "c" / "b";
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(same_tree(fa.get(), a.string(), fb.get()));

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
    fs::remove_all(b);
    fs::remove_all(a / "new.txt");
    ASSERT_TRUE(copy_held(held.value(), c.get(), "b", Links::Keep)) << k.name;
    fb = UniqueFd(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    k.change();
    auto r = same_tree(fa.get(), a.string(), fb.get());
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.text) << k.name;
  }
}

}  // namespace
}  // namespace quorvane::platform
