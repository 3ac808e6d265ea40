#include "vault/store.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::make_sparse_file;
using testing::write_file;

class StoreTest : public VaultTest {};

TEST_F(StoreTest, InitVaultCreatesFolderAndTableAndKeepsRowsOnASecondCall) {
  ASSERT_TRUE(init_vault());
  EXPECT_TRUE(fs::is_directory(vault_dir()));
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  EXPECT_TRUE(records().empty());
  struct stat st{};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder holds the user's removed files";

  sql("INSERT INTO vault_items (original_path, vault_path, name, size_bytes, moved_at, expires_at, category) "
      "VALUES ('/a', '/b', 'a', 1, 'm', 'e', 'c')");
  auto again = init_vault();
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(StoreTest, InitVaultReportsAFolderItCannotCreate) {
  write_file(data_dir(), "a file where the data folder belongs");
  auto r = init_vault();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create vault dir: Not a directory");
}

TEST_F(StoreTest, InitVaultReportsADatabaseItCannotOpen) {
  fs::create_directories(db_path());  // a folder in the database's place
  auto r = init_vault();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to open DB: ", 0), 0u) << r.error();
}

TEST_F(StoreTest, InitVaultReportsATableItCannotCreate) {
  write_file(db_path(), std::string(4096, 'x'));  // not a database
  auto r = init_vault();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create table: file is not a database");
}

// A move across volumes that ended during its copy left the copy under its
// hidden name: nothing would ever list or remove it.
TEST_F(StoreTest, InitVaultRemovesWhatAnInterruptedMoveLeftBehind) {
  ASSERT_TRUE(init_vault());
  write_file(vault_dir() / ".incoming-7" / "half" / "copied.bin", std::string(1000, 'h'));
  write_file(vault_dir() / ".moving-7", "");
  write_file(vault_dir() / ".not-ours", "a hidden file the vault did not make");
  ASSERT_TRUE(init_vault());
  EXPECT_EQ(names_in(vault_dir()), std::vector<std::string>{".not-ours"});
}

TEST(TimeStamps, ExpiryKeepsTheTimeOfDayAndFraction) {
  struct Case {
    const char* moved;
    std::uint32_t days;
    const char* expires;
  } cases[] = {
      {"2026-01-14T15:30:45+00:00", 14, "2026-01-28T15:30:45+00:00"},
      {"2026-01-14T15:30:45.500+00:00", 7, "2026-01-21T15:30:45.500+00:00"},
      {"2026-01-14T15:30:45.123456700+00:00", 30, "2026-02-13T15:30:45.123456700+00:00"},
      {"2028-02-28T23:59:59.000001+00:00", 1, "2028-02-29T23:59:59.000001+00:00"},
      {"2026-01-14T15:30:45.250+00:00", 0, "2026-01-14T15:30:45.250+00:00"},
  };
  for (const auto& c : cases) {
    auto moved = at(c.moved);
    auto e = expiry_stamp(moved, c.days);
    ASSERT_TRUE(e) << c.moved;
    EXPECT_EQ(e.value(), c.expires);
    // The same as adding the seconds and writing the moment afresh.
    EXPECT_EQ(e.value(), time_stamp(moved + std::chrono::seconds(std::int64_t{c.days} * 86400)));
    EXPECT_EQ(time_stamp(moved), c.moved);
  }
}

TEST(TimeStamps, AnExpiryPastTheYear9999IsRefused) {
  auto moved = at("2026-01-14T15:30:45+00:00");
  using namespace std::chrono;
  auto to_last_day = static_cast<std::uint32_t>(
      (sys_days(year(9999) / December / 31) - sys_days(year(2026) / January / 14)).count());
  auto last = expiry_stamp(moved, to_last_day);
  ASSERT_TRUE(last);
  EXPECT_EQ(last.value(), "9999-12-31T15:30:45+00:00");
  for (std::uint32_t days : {to_last_day + 1, 4294967295u}) {
    auto r = expiry_stamp(moved, days);
    ASSERT_FALSE(r) << days;
    EXPECT_EQ(r.error(), "A retention of " + std::to_string(days) +
                             " days is too long: the item would expire after the year 9999");
  }
}

TEST_F(StoreTest, SizesCountFilesOnlyAndNeverFollowLinksBelowTheRoot) {
  fs::path d = tmp_.path() / "d";
  fs::create_directories(d / "empty");
  EXPECT_EQ(platform::dir_size(d / "empty"), 0u);
  write_file(d / "ten", "0123456789");
  write_file(d / "sub" / "five", "01234");
  make_sparse_file(tmp_.path() / "outside", 1 << 20);
  fs::create_symlink(tmp_.path() / "outside", d / "link");
  EXPECT_EQ(platform::dir_size(d), 15u);
  EXPECT_EQ(platform::path_size(d), 15u);
  EXPECT_EQ(platform::path_size(d / "ten"), 10u);
  EXPECT_EQ(platform::path_size(d / "missing"), 0u);
  fs::create_directory_symlink(d, tmp_.path() / "dirlink");
  EXPECT_EQ(platform::path_size(tmp_.path() / "dirlink"), 15u) << "a link to a folder is measured as the folder";
}

class CopyTest : public VaultTest {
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
  auto r = platform::copy_dir_recursive(src(), dst(), platform::Links::Keep);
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
  EXPECT_EQ(platform::dir_size(dst()), platform::dir_size(src()));
}

TEST_F(CopyTest, NeverWritesIntoAnExistingTarget) {
  write_file(src() / "a.txt", "new");
  write_file(dst() / "a.txt", "old");
  auto r = platform::copy_dir_recursive(src(), dst(), platform::Links::Keep);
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

  ASSERT_TRUE(platform::copy_dir_recursive(src(), dst(), platform::Links::Keep).status);
  EXPECT_TRUE(fs::is_symlink(dst() / "link"));
  EXPECT_EQ(fs::read_symlink(dst() / "dangling"), "gone");

  fs::remove(src() / "dangling");
  fs::path followed = tmp_.path() / "followed";
  ASSERT_TRUE(platform::copy_dir_recursive(src(), followed, platform::Links::Follow).status);
  EXPECT_FALSE(fs::is_symlink(followed / "link"));
  EXPECT_EQ(read_all(followed / "link"), "pointed at");
}

TEST_F(CopyTest, ALinkCycleFailsInsteadOfCopyingWithoutEnd) {
  write_file(src() / "inner" / "f", "x");
  fs::create_directory_symlink(src(), src() / "inner" / "loop");
  auto r = platform::copy_dir_recursive(src(), dst(), platform::Links::Follow);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(),
            "Link cycle: " + (src() / "inner" / "loop").string() + " leads back into a folder that is being copied");
  EXPECT_TRUE(r.created_target);
}

TEST_F(CopyTest, APipeFailsTheCopyWithoutWaitingOnIt) {
  write_file(src() / "a", "x");
  ASSERT_EQ(::mkfifo((src() / "pipe").c_str(), 0600), 0);
  for (platform::Links links : {platform::Links::Keep, platform::Links::Follow}) {
    fs::remove_all(dst());
    auto r = platform::copy_dir_recursive(src(), dst(), links);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error(), "copy failed: " + (src() / "pipe").string() + " is not a regular file, folder or link");
  }
}

TEST_F(CopyTest, AFileSourceFailsAsAFolderThatCannotBeListed) {
  write_file(src(), "just a file");
  auto r = platform::copy_dir_recursive(src(), dst(), platform::Links::Follow);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "readdir failed: Not a directory");
  EXPECT_TRUE(r.created_target);
}

bool in_vault(const std::string& vault_path, const fs::path& dir) { return recorded_entry(vault_path, dir).has_value(); }

TEST(EntryPlace, OnlyEntriesDirectlyInTheVaultCount) {
  fs::path v = "/h/.quorvane/vault";
  EXPECT_TRUE(in_vault("/h/.quorvane/vault/20260114_153045_a", v));
  EXPECT_TRUE(in_vault("/h/.quorvane//vault/20260114_153045_a", v));
  EXPECT_FALSE(in_vault("/h/.quorvane/vault", v));
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/x/y", v));
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/..", v));
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/../vault.db", v));
  EXPECT_FALSE(in_vault("/h/Documents/report.pdf", v));
  // Taken as written: a link inside the vault would lead the removal elsewhere.
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/link/../victim", v));
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/./20260114_153045_a", v));
  // Hidden names are the vault's own work in progress, never an entry.
  EXPECT_FALSE(in_vault("/h/.quorvane/vault/.incoming-3", v));
  EXPECT_FALSE(in_vault(std::string("/h/.quorvane/vault/20260114_153045_a") + '\0' + "/x", v));
}

// The home folder spelled through a link to it finds the entries recorded
// under its usual spelling, and the other way round; the entry is always
// reached as a name in the vault folder.
TEST(EntryPlace, ThroughALinkToTheHomeFolderTheEntriesAreFound) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home / ".quorvane" / "vault");
  fs::create_directory_symlink(home, tmp.path() / "home-link");
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", home / ".quorvane" / "vault" / "link");
  const fs::path v = home / ".quorvane" / "vault";
  const fs::path v_link = tmp.path() / "home-link" / ".quorvane" / "vault";
  EXPECT_EQ(recorded_entry((v / "20260114_153045_a").string(), v_link), v_link / "20260114_153045_a");
  EXPECT_EQ(recorded_entry((v_link / "20260114_153045_a").string(), v), v / "20260114_153045_a");
  EXPECT_FALSE(in_vault((v / "link" / ".." / "victim").string(), v_link));
  EXPECT_FALSE(in_vault((v_link / ".incoming-3").string(), v));
  EXPECT_FALSE(in_vault((tmp.path() / "elsewhere" / "20260114_153045_a").string(), v));
}

}  // namespace
}  // namespace quorvane::vault::test
