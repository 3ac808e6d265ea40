/*
 * Checks how init_vault prepares the data folder, the vault folder and vault.db, how it refuses
 * ones that are links, hard links or another user's, and how expiry stamps and recorded vault
 * paths are read. Each StoreTest gets the VaultTest fixture's temporary home, so every test starts
 * from an empty data folder. The refusal cases also run vault_move and vault_list, which must fail
 * with the same message as init_vault and leave the user's item where it was. The TimeStamps and
 * EntryPlace tests call expiry_stamp and recorded_entry directly, with no vault on disk except
 * where a test builds one.
 */
#include "vault/store.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class StoreTest : public VaultTest {};

TEST_F(StoreTest, InitVaultCreatesFolderAndTableAndKeepsRowsOnASecondCall) {
  ASSERT_TRUE(init_vault());
  EXPECT_TRUE(fs::is_directory(vault_dir()));
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  EXPECT_TRUE(records().empty());
  struct stat st{};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  // Only the owner's bits are kept: 0700 masked with 0777 stays 0700, while anything open to group
  // or others would differ.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder holds the user's removed files";

  // The row goes straight into vault_items, so the second init_vault must find and keep the
  // existing table rather than recreate it.
  sql("INSERT INTO vault_items (original_path, vault_path, name, size_bytes, moved_at, expires_at, category) "
      "VALUES ('/a', '/b', 'a', 1, 'm', 'e', 'c')");
  auto again = init_vault();
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(StoreTest, InitVaultReportsAFolderItCannotCreate) {
  // A regular file in the data folder's place makes init_vault refuse before it tries to open
  // vault.db.
  write_file(data_dir(), "a file where the data folder belongs");
  auto r = init_vault();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Refusing data folder " + data_dir().string() + ": it is not a folder");
}

TEST_F(StoreTest, InitVaultReportsADatabaseItCannotOpen) {
  fs::create_directories(db_path());  // a folder in the database's place
  auto r = init_vault();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open DB: Refusing data file " + db_path().string() + ": it is not a regular file");
}

// The data folder, the vault folder and vault.db hold what the user cleans:
// a link (even to the user's own folder), another user's, or one open to
// others is refused with what is wrong and where, and nothing is written
// through it; one that is only open to others is closed.
TEST_F(StoreTest, TheDataFolderTheVaultAndItsDatabaseMustBeTheProgramsOwn) {
  const fs::path outside = tmp_.path() / "outside";
  const fs::path documents = home() / "Documents";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  // Each case plants one bad entry and gives the exact message every command must return for it,
  // naming the refused path.
  const std::vector<Case> cases = {
      {"data folder a link", [&] { fs::create_directory_symlink(outside, data_dir()); },
       "Refusing data folder " + data_dir().string() + ": it is a symbolic link"},
      {"vault a link to Documents",
       [&] {
         fs::create_directories(data_dir());
         fs::create_directory_symlink(documents, vault_dir());
       },
       "Refusing data folder " + vault_dir().string() + ": it is a symbolic link"},
      {"database a link",
       [&] {
         fs::create_directories(vault_dir());
         fs::create_symlink(outside / "vault.db", db_path());
       },
       "Failed to open DB: Refusing data file " + db_path().string() + ": it is a symbolic link"},
      {"database a hard link to a file elsewhere",
       [&] {
         fs::create_directories(vault_dir());
         write_file(tmp_.path() / "elsewhere.db", "");
         ::chmod((tmp_.path() / "elsewhere.db").c_str(), 0600);
         fs::create_hard_link(tmp_.path() / "elsewhere.db", db_path());
       },
       "Failed to open DB: Refusing data file " + db_path().string() +
           ": it is a hard link (the file has other names)"},
      {"data folder another user's",
       [&] {
         fs::create_directories(data_dir());
         // The folder goes to uid and gid 65534, which differ from the running root user, so the
         // ownership check is what refuses it.
         ASSERT_EQ(::chown(data_dir().c_str(), 65534, 65534), 0);
       },
       "Refusing data folder " + data_dir().string() + ": it belongs to another user"},
      {"vault another user's, open to all",
       [&] {
         fs::create_directories(vault_dir());
         ASSERT_EQ(::chown(vault_dir().c_str(), 65534, 65534), 0);
         // Even all permissions plus the sticky bit do not make another user's folder acceptable.
         fs::permissions(vault_dir(), fs::perms::all | fs::perms::sticky_bit);
       },
       "Refusing data folder " + vault_dir().string() + ": it belongs to another user"},
  };
  // Only root may chown; the cases vector is still built, but no case runs.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  for (const Case& c : cases) {
    std::error_code ec;
    // Each case starts from no data folder and empty outside and Documents folders, so one case's
    // plant cannot affect the next.
    fs::remove_all(data_dir(), ec);
    fs::remove_all(outside, ec);
    fs::remove_all(documents, ec);
    fs::create_directories(outside);
    fs::create_directories(documents);
    c.plant();
    write_file(home() / "Downloads" / "item", "x");
    auto init = init_vault();
    ASSERT_FALSE(init) << c.what;
    EXPECT_EQ(init.error(), c.error) << c.what;
    auto moved = vault_move((home() / "Downloads" / "item").string(), 7, "Downloads", MoveGuard{});
    ASSERT_FALSE(moved) << c.what;
    EXPECT_EQ(moved.error(), c.error) << c.what;
    auto listed = vault_list();
    ASSERT_FALSE(listed) << c.what;
    EXPECT_EQ(listed.error(), c.error) << c.what;
    // The failed move must leave the item in Downloads and write nothing through the planted link
    // into outside or Documents.
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "item")) << c.what;
    EXPECT_TRUE(names_in(outside).empty()) << c.what;
    EXPECT_TRUE(names_in(documents).empty()) << c.what;
  }

  // Only open to others: closed, then used.
  std::error_code ec;
  fs::remove_all(data_dir(), ec);
  fs::create_directories(vault_dir());
  // Folders that are only too open, still owned by this user, are accepted and narrowed rather
  // than refused.
  fs::permissions(data_dir(), fs::perms::all);
  fs::permissions(vault_dir(), fs::perms::all);
  ASSERT_TRUE(init_vault());
  // vault.db exists only after the first init; widening it then shows that a later init narrows
  // the file as well.
  fs::permissions(db_path(), fs::perms::all);
  ASSERT_TRUE(init_vault());
  for (const fs::path& p : {data_dir(), vault_dir(), db_path()}) {
    struct stat st{};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    // Masking with 077 leaves only the group and other bits, which must all be clear on each of
    // the three entries.
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
}

TEST_F(StoreTest, InitVaultReportsATableItCannotCreate) {
  // 4096 bytes of 'x' make a file that opens but is not a database, so the failure comes at table
  // creation, with SQLite's own message.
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
  // The second init removes the hidden .incoming-7 tree and the .moving-7 marker but keeps a
  // hidden name it does not recognise.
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
  // The number of days from the moved date to 9999-12-31, computed with chrono calendar types, so
  // day counts need not be written by hand.
  auto to_last_day = static_cast<std::uint32_t>(
      (sys_days(year(9999) / December / 31) - sys_days(year(2026) / January / 14)).count());
  auto last = expiry_stamp(moved, to_last_day);
  ASSERT_TRUE(last);
  EXPECT_EQ(last.value(), "9999-12-31T15:30:45+00:00");
  // One day past the last allowed date, and the largest uint32, must both be refused with the same
  // message.
  for (std::uint32_t days : {to_last_day + 1, 4294967295u}) {
    auto r = expiry_stamp(moved, days);
    ASSERT_FALSE(r) << days;
    EXPECT_EQ(r.error(), "A retention of " + std::to_string(days) +
                             " days is too long: the item would expire after the year 9999");
  }
}

// True when recorded_entry accepts the recorded path as an entry of dir.
bool in_vault(const std::string& vault_path, const fs::path& dir) { return recorded_entry(vault_path, dir).has_value(); }

TEST(EntryPlace, OnlyEntriesDirectlyInTheVaultCount) {
  fs::path v = "/h/.quorvane/vault";
  EXPECT_TRUE(in_vault("/h/.quorvane/vault/20260114_153045_a", v));
  // A doubled slash is still accepted, since the path has the same parts.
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
  // An embedded NUL would cut the path short in a system call, so such a path is refused.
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
  // The path is recorded under the home's usual spelling and looked up through home-link; the
  // result is built under the folder that was passed in.
  EXPECT_EQ(recorded_entry((v / "20260114_153045_a").string(), v_link), v_link / "20260114_153045_a");
  EXPECT_EQ(recorded_entry((v_link / "20260114_153045_a").string(), v), v / "20260114_153045_a");
  EXPECT_FALSE(in_vault((v / "link" / ".." / "victim").string(), v_link));
  EXPECT_FALSE(in_vault((v_link / ".incoming-3").string(), v));
  // A path under a different folder is refused even though its last name looks like a vault entry.
  EXPECT_FALSE(in_vault((tmp.path() / "elsewhere" / "20260114_153045_a").string(), v));
}

}  // namespace
}  // namespace quorvane::vault::test
