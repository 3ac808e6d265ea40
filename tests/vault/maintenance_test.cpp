/*
 * Tests for the vault maintenance commands: listing, restoring, deleting for good, purging expired
 * entries and emptying the vault. Each test moves real files into a vault under a test home with
 * vault_move, pinning the clock first with platform::set_test_now. It then changes files, links or
 * the database directly to set up an edge case. It checks the Result's value or its exact error
 * text, then the records and the vault folder left behind. FreedOnDiskTest mounts a tmpfs over the
 * home so each answer can be compared with the free space the file system itself reports.
 */
#include "vault/maintenance.h"

#include <sys/statvfs.h>

#include <functional>
#include <memory>

#include "platform/files.h"
#include "vault/move.h"
#include "support/scoped_mount.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

// Fixture for the single-volume tests; init() must run before moved(), since a move needs the
// vault to exist.
class MaintenanceTest : public VaultTest {
 protected:
  // Moves a new file of `bytes` bytes at `when` with `days` of retention.
  VaultItem moved(const std::string& name, size_t bytes, const char* when = "2026-01-14T15:30:45+00:00",
                  std::uint32_t days = 14) {
    // Every item is created under the home's Downloads, so its original_path is
    // home()/Downloads/name.
    fs::path p = home() / "Downloads" / name;
    write_file(p, std::string(bytes, 'v'));
    // The clock is set before the move so that moved_at comes from `when`. The expiry then lies
    // `days` after it: with days 0 the entry expires at the very moment of the move, which the
    // purge tests rely on.
    platform::set_test_now(at(when));
    auto r = vault_move(p.string(), days, "Downloads", MoveGuard{});
    // Throwing makes a failed setup end the test with the move's own message instead of returning
    // an unusable item.
    if (!r) throw std::runtime_error(r.error());
    return r.value();
  }
  void init() { ASSERT_TRUE(init_vault()); }
};

// No init() here, so there is no database at all. The last check shows that listing and both
// purges still do not create the data folder.
TEST_F(MaintenanceTest, WithoutADatabaseListAndPurgesAnswerEmptyAndCreateNothing) {
  auto list = vault_list();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list.value().empty());
  EXPECT_EQ(vault_purge().value(), 0u);
  EXPECT_EQ(vault_purge_all().value(), 0u);
  EXPECT_FALSE(fs::exists(data_dir()));
}

// The database file exists but is empty. Each command passes SQLite's message on behind its own
// prefix, and the two lookups by id share "Vault item not found".
TEST_F(MaintenanceTest, ADatabaseWithoutTheTableIsReportedByEachCommand) {
  fs::create_directories(data_dir());
  { auto db = sqlite::Database::open(db_path()); ASSERT_TRUE(db); }
  EXPECT_EQ(vault_list().error(), "Failed to prepare query: no such table: vault_items");
  EXPECT_EQ(vault_restore(1).error(), "Vault item not found: no such table: vault_items");
  EXPECT_EQ(vault_delete_permanently(1).error(), "Vault item not found: no such table: vault_items");
  EXPECT_EQ(vault_purge().error(), "Failed to prepare: no such table: vault_items");
  EXPECT_EQ(vault_purge_all().error(), "Failed to prepare: no such table: vault_items");
}

// Unlike listing and purging, which answer empty when there is no data folder, restore and delete
// by id try to open the database and fail.
TEST_F(MaintenanceTest, RestoreAndDeleteWithoutTheDataFolderCannotOpenTheDatabase) {
  EXPECT_EQ(vault_restore(1).error(), "Failed to open DB: unable to open database file");
  EXPECT_EQ(vault_delete_permanently(1).error(), "Failed to open DB: unable to open database file");
}

// The insertion (id) order is a, c, b, yet the list comes out c, b, a. Sorting is therefore by
// moved_at, newest first, and b's fractional second still places it between 10:00 and 11:00.
TEST_F(MaintenanceTest, ListsNewestMoveFirst) {
  init();
  VaultItem a = moved("a", 1, "2026-01-14T09:00:00+00:00");
  VaultItem c = moved("c", 3, "2026-01-14T11:00:00+00:00");
  VaultItem b = moved("b", 2, "2026-01-14T10:00:00.5+00:00");
  auto list = vault_list();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list.value().size(), 3u);
  EXPECT_EQ(record_of(list.value()[0]), record_of(c));
  EXPECT_EQ(record_of(list.value()[1]), record_of(b));
  EXPECT_EQ(record_of(list.value()[2]), record_of(a));
}

// The row has a negative size and non-timestamp text for both times. Listing skips it instead of
// failing, so only a's entry is returned.
TEST_F(MaintenanceTest, ListLeavesOutRowsOfTheWrongTypes) {
  init();
  VaultItem a = moved("a", 1);
  sql("INSERT INTO vault_items (original_path, vault_path, name, size_bytes, moved_at, expires_at, category) "
      "VALUES ('/x', '/y', 'x', -5, 'm', 'e', 'c')");
  auto list = vault_list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].id, a.id);
}

TEST_F(MaintenanceTest, RestorePutsTheItemBackAndDropsTheRecord) {
  init();
  VaultItem v = moved("report.pdf", 10);
  fs::remove_all(home() / "Downloads");  // the parent folder is made again
  auto r = vault_restore(v.id);
  ASSERT_TRUE(r) << r.error();
  // The ten 'v' bytes written by moved() come back unchanged at the recorded original path.
  EXPECT_EQ(read_all(v.original_path), std::string(10, 'v'));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

// The move is given a path ending in "/". The name is still the last real component, "album", and
// original_path keeps the slash as given, yet restore finds its way back.
TEST_F(MaintenanceTest, AFolderPassedWithATrailingSlashComesBack) {
  init();
  fs::path dir = home() / "Downloads" / "album";
  write_file(dir / "song.mp3", "la");
  auto v = vault_move(dir.string() + "/", 14, "Downloads", MoveGuard{});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v.value().name, "album");
  EXPECT_EQ(v.value().original_path, dir.string() + "/");
  auto r = vault_restore(v.value().id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(dir / "song.mp3"), "la");
}

TEST_F(MaintenanceTest, RestoreOfAnUnknownIdOrAVanishedEntryChangesNothing) {
  init();
  // An id that was never inserted surfaces SQLite's no-row message behind the lookup prefix.
  EXPECT_EQ(vault_restore(42).error(), "Vault item not found: Query returned no rows");
  VaultItem v = moved("gone.txt", 5);
  // With the vault copy removed, restore fails. The next two checks show that neither the record
  // nor the original path is touched.
  fs::remove(v.vault_path);
  EXPECT_EQ(vault_restore(v.id).error(), "Vault file no longer exists");
  EXPECT_EQ(records(), std::vector<std::string>{record_of(v)});
  EXPECT_FALSE(fs::exists(v.original_path));

  // Deleting it for good then drops the record without complaint, and
  // frees nothing.
  auto d = vault_delete_permanently(v.id);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d.value(), 0u);
  EXPECT_TRUE(records().empty());
}

// A folder now stands where the item used to be. Restore refuses rather than merging or replacing,
// and both the new folder and the vault copy keep their contents.
TEST_F(MaintenanceTest, RestoreNeverReplacesWhatNowLiesAtTheFormerPlace) {
  init();
  VaultItem v = moved("notes", 3);
  fs::create_directories(v.original_path);
  write_file(fs::path(v.original_path) / "new", "new");
  auto r = vault_restore(v.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to restore: something already exists at " + v.original_path);
  EXPECT_EQ(read_all(fs::path(v.original_path) / "new"), "new");
  EXPECT_EQ(read_all(v.vault_path), "vvv");
  EXPECT_EQ(records(), std::vector<std::string>{record_of(v)});
}

TEST_F(MaintenanceTest, RestoreReportsAParentItCannotCreate) {
  init();
  VaultItem v = moved("x", 1);
  fs::remove_all(home() / "Downloads");
  // A regular file where the Downloads folder should be makes creating the parent fail. The check
  // is a prefix match, since the rest of the message comes from the OS.
  write_file(home() / "Downloads", "a file in the folder's place");
  auto r = vault_restore(v.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create parent dir: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(v.vault_path));
  EXPECT_EQ(records().size(), 1u);
}

// The answer is what the removal freed: the entry as it is now, and nothing
// for an entry that was already gone.
TEST_F(MaintenanceTest, DeletePermanentlyRemovesTheEntryAndAnswersWhatItFreed) {
  init();
  VaultItem v = moved("big", 100);
  // Rewriting the vault copy changes its size away from the size_bytes stored at the move. An
  // answer equal to on_disk() therefore proves the size is measured at deletion time.
  write_file(fs::path(v.vault_path), "changed after the move: what it takes on disk is freed");
  const std::uint64_t taken = on_disk(v.vault_path);
  auto d = vault_delete_permanently(v.id);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d.value(), taken);
  EXPECT_FALSE(fs::exists(v.vault_path));
  EXPECT_TRUE(records().empty());
  // The first delete dropped the record, so a second delete of the same id is a plain lookup
  // failure.
  EXPECT_EQ(vault_delete_permanently(v.id).error(), "Vault item not found: Query returned no rows");

  // An entry whose vault copy has vanished is still deleted successfully: it frees 0 bytes and its
  // record goes.
  VaultItem gone = moved("gone", 100);
  fs::remove(gone.vault_path);
  auto g = vault_delete_permanently(gone.id);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g.value(), 0u);
  EXPECT_TRUE(records().empty());
}

TEST_F(MaintenanceTest, DeleteThatCannotRemoveKeepsTheRecord) {
  init();
  fs::path dir = home() / "Downloads" / "folder";
  write_file(dir / "stuck", "s");
  auto v = vault_move(dir.string(), 14, "Downloads", MoveGuard{});
  ASSERT_TRUE(v) << v.error();
  // Unremovable marks a file inside the entry so it cannot be deleted. Without that the test
  // cannot build its failure, hence the skip.
  Unremovable stuck(fs::path(v.value().vault_path) / "stuck");
  if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
  auto d = vault_delete_permanently(v.value().id);
  ASSERT_FALSE(d);
  // The OS error text is passed through. The record is kept because the entry still exists.
  EXPECT_EQ(d.error(), "Failed to delete: Operation not permitted");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(MaintenanceTest, EntriesOutsideTheVaultAreNeverRemoved) {
  init();
  VaultItem v = moved("a", 4);
  fs::path elsewhere = home() / "Documents" / "thesis.tex";
  write_file(elsewhere, "precious");
  // The update has no WHERE clause, which is fine because only a's row exists; the record now
  // points at a file outside the vault.
  sql("UPDATE vault_items SET vault_path = '" + elsewhere.string() + "'");
  EXPECT_EQ(vault_delete_permanently(v.id).error(),
            "Refusing to delete " + elsewhere.string() + ": it does not lie in the vault folder");
  EXPECT_EQ(vault_restore(v.id).error(),
            "Refusing to restore " + elsewhere.string() + ": it does not lie in the vault folder");
  // A year later the entry is expired, so the plain purge also reaches it. Both purges then report
  // the refusal in their "staying" summary with 0 removed and 0 bytes freed.
  platform::set_test_now(at("2027-01-01T00:00:00+00:00"));
  const std::string stays = "1 of 1 entries could not be removed and stay in the vault with their records; 0 removed, "
                            "0 bytes freed. Staying: " + elsewhere.string() + " (it does not lie in the vault folder)";
  EXPECT_EQ(vault_purge().error(), "Failed to delete expired: " + stays);
  EXPECT_EQ(vault_purge_all().error(), "Failed to clear vault: " + stays);
  EXPECT_EQ(read_all(elsewhere), "precious");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(MaintenanceTest, ARecordThatCannotBeDeletedIsReportedAfterTheFileStep) {
  init();
  VaultItem a = moved("a", 1);
  VaultItem b = moved("b", 2);
  // The trigger aborts every record deletion, while the file steps still run first.
  sql("CREATE TRIGGER keep BEFORE DELETE ON vault_items BEGIN SELECT RAISE(ABORT, 'records are locked'); END");
  // Restore has already moved the item back before failing on the record, as the next check
  // confirms; the error uses its own "vault record" wording.
  EXPECT_EQ(vault_restore(a.id).error(), "Failed to remove vault record: records are locked");
  EXPECT_EQ(read_all(a.original_path), "v") << "the item is back in its place";
  // Delete removes the vault copy before the record fails, so both records remain while b's copy
  // is gone.
  EXPECT_EQ(vault_delete_permanently(b.id).error(), "Failed to remove record: records are locked");
  EXPECT_FALSE(fs::exists(b.vault_path));
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(MaintenanceTest, PurgeRemovesOnlyExpiredEntriesAndMeasuresThemNow) {
  init();
  // soon has 0 days of retention and later has 14, both moved at the same instant.
  VaultItem soon = moved("soon", 10, "2026-01-14T15:30:45+00:00", 0);
  VaultItem later = moved("later", 20, "2026-01-14T15:30:45+00:00", 14);
  // Not yet expired at the very moment of its expiry.
  platform::set_test_now(at("2026-01-14T15:30:45+00:00"));
  EXPECT_EQ(vault_purge().value(), 0u);
  EXPECT_EQ(records().size(), 2u);

  // 25000 bytes replace the 10 written at the move. The purge must answer with on_disk() of this
  // new content, checked after the clock moves one nanosecond past expiry.
  write_file(fs::path(soon.vault_path), std::string(25000, 'g'));  // measured now, not at the move
  const std::uint64_t taken = on_disk(soon.vault_path);
  platform::set_test_now(at("2026-01-14T15:30:45.000000001+00:00"));
  EXPECT_EQ(vault_purge().value(), taken);
  EXPECT_FALSE(fs::exists(soon.vault_path));
  EXPECT_EQ(records(), std::vector<std::string>{record_of(later)});
}

TEST_F(MaintenanceTest, PurgeKeepsTheRecordOfAnEntryItCannotRemove) {
  init();
  fs::path dir = home() / "Downloads" / "held";
  write_file(dir / "open.db", "1234");
  // The held folder is moved with 0 days, like free_one and gone, so all three are expired on Feb
  // 1.
  auto held = vault_move(dir.string(), 0, "Downloads", MoveGuard{});
  ASSERT_TRUE(held) << held.error();
  VaultItem free_one = moved("free", 7, "2026-01-14T15:30:45+00:00", 0);
  VaultItem gone = moved("gone", 9, "2026-01-14T15:30:45+00:00", 0);
  fs::remove(gone.vault_path);
  Unremovable stuck(fs::path(held.value().vault_path) / "open.db");
  if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";

  // A purge that could not remove every entry is a failure naming what
  // stays; what it could remove is gone with its records.
  platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
  const std::uint64_t free_taken = on_disk(free_one.vault_path);
  auto purged = vault_purge();
  ASSERT_FALSE(purged);
  // Of 3 expired entries, only held stays. gone's record is dropped but frees 0, so the bytes
  // freed equal free_one's on_disk() alone.
  EXPECT_EQ(purged.error(), "Failed to delete expired: 1 of 3 entries could not be removed and stay in the vault "
                            "with their records; 2 removed, " + std::to_string(free_taken) + " bytes freed. Staying: " +
                                held.value().vault_path + " (Operation not permitted)");
  EXPECT_EQ(records(), std::vector<std::string>{record_of(held.value())});
  EXPECT_TRUE(fs::exists(fs::path(held.value().vault_path) / "open.db"));

  // other was moved with 14 days at the default time, so it is not expired. purge_all ignores
  // expiry and removes it anyway, again leaving only held.
  VaultItem other = moved("other", 5);
  const std::uint64_t other_taken = on_disk(other.vault_path);
  auto all = vault_purge_all();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "Failed to clear vault: 1 of 2 entries could not be removed and stay in the vault with "
                         "their records; 1 removed, " + std::to_string(other_taken) + " bytes freed. Staying: " +
                             held.value().vault_path + " (Operation not permitted)");
  EXPECT_EQ(records(), std::vector<std::string>{record_of(held.value())});
  EXPECT_FALSE(fs::exists(other.vault_path));
}

// Emptying the vault answers what it removed now: an entry already gone
// frees nothing, one changed since the move counts as it is.
TEST_F(MaintenanceTest, PurgeAllCountsWhatItRemovesNow) {
  init();
  VaultItem a = moved("a", 100);
  VaultItem b = moved("b", 50);
  // a frees nothing because its copy is gone, and b counts as the one byte "x" now occupies on
  // disk, so the answer is b's size alone.
  fs::remove(a.vault_path);
  write_file(b.vault_path, "x");
  const std::uint64_t taken = on_disk(b.vault_path);
  auto all = vault_purge_all();
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all.value(), taken);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

TEST_F(MaintenanceTest, PurgeAllCountsNoDoctoredSizes) {
  init();
  const std::uint64_t taken =
      on_disk(moved("a", 100).vault_path) + on_disk(moved("b", 50).vault_path) + on_disk(moved("c", 10).vault_path);
  // Every stored size is set to the largest 64-bit signed value. The answer still equals the sum
  // measured on disk, so the column is never added up.
  sql("UPDATE vault_items SET size_bytes = 9223372036854775807");
  auto all = vault_purge_all();
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all.value(), taken);
  EXPECT_TRUE(records().empty());
}

TEST_F(MaintenanceTest, AFailingRecordDeletionKeepsEveryRecord) {
  init();
  moved("a", 1, "2026-01-14T15:30:45+00:00", 0);
  moved("b", 2, "2026-01-14T15:30:45+00:00", 0);
  // Only b's record deletion aborts; a's would succeed.
  sql("CREATE TRIGGER keep BEFORE DELETE ON vault_items WHEN OLD.name = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'records are locked'); END");
  platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
  // Both files are removed, but the record deletions run in one transaction. b's failure rolls
  // back a's deletion too, so two records remain.
  EXPECT_EQ(vault_purge().error(), "Failed to delete expired: records are locked");
  EXPECT_EQ(records().size(), 2u) << "the deletions are one transaction";
  EXPECT_EQ(vault_purge_all().error(), "Failed to clear vault: records are locked");
  // Before purging, purge_all drops a's record because a's entry was already gone. b still fails
  // on the trigger, leaving one record.
  EXPECT_EQ(records().size(), 1u) << "a's entry went with the purge, and its record with the next command";
}

// A deletion or purge that removed entries but then could not delete their
// records: the next command deletes them, instead of keeping records of
// entries that no longer exist.
TEST_F(MaintenanceTest, RecordsThatCouldNotGoAfterTheirEntriesGoWithTheNextCommand) {
  init();
  VaultItem a = moved("a", 1);
  VaultItem b = moved("b", 2);
  VaultItem c = moved("c", 3, "2026-01-14T15:30:45+00:00", 0);
  sql("CREATE TRIGGER keep BEFORE DELETE ON vault_items BEGIN SELECT RAISE(ABORT, 'records are locked'); END");
  // With every record deletion blocked, a's copy is deleted, b is restored and c (0 days) is
  // purged. All three records outlive their entries.
  EXPECT_EQ(vault_delete_permanently(a.id).error(), "Failed to remove record: records are locked");
  EXPECT_EQ(vault_restore(b.id).error(), "Failed to remove vault record: records are locked");
  platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
  EXPECT_EQ(vault_purge().error(), "Failed to delete expired: records are locked");
  EXPECT_FALSE(fs::exists(a.vault_path));
  EXPECT_FALSE(fs::exists(c.vault_path));
  EXPECT_EQ(read_all(b.original_path), "vv");
  EXPECT_EQ(records().size(), 3u);
  sql("DROP TRIGGER keep");

  // Once the trigger is dropped, even a listing clears the records whose entries are gone and
  // answers empty.
  auto list = vault_list();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list.value().empty()) << list.value().size() << " records of entries that are gone";
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

// A record altered on disk to reach through a link in the vault folder, and
// an entry that is itself a link: nothing outside the vault folder is touched.
TEST_F(MaintenanceTest, ARecordReachingThroughALinkRemovesNothingOutsideTheVault) {
  init();
  fs::path outside = tmp_.path() / "outside";
  write_file(outside / "victim", "precious");
  write_file(outside / "inner" / "kept", "kept");
  // The link is named like a vault entry and points outside the vault folder.
  const fs::path link = vault_dir() / "20250101_000000_link";
  fs::create_directory_symlink(outside / "inner", link);
  VaultItem v = moved("a", 4);
  // Read lexically, link/../victim lies inside the vault folder. Through the link it reaches
  // outside/victim, and all four commands refuse it.
  const std::string doctored = (link / ".." / "victim").string();
  sql("UPDATE vault_items SET vault_path = '" + doctored + "'");
  EXPECT_EQ(vault_delete_permanently(v.id).error(),
            "Refusing to delete " + doctored + ": it does not lie in the vault folder");
  EXPECT_EQ(vault_restore(v.id).error(), "Refusing to restore " + doctored + ": it does not lie in the vault folder");
  platform::set_test_now(at("2027-01-01T00:00:00+00:00"));
  EXPECT_EQ(vault_purge().error().rfind("Failed to delete expired: 1 of 1 entries could not be removed", 0), 0u);
  EXPECT_EQ(vault_purge_all().error().rfind("Failed to clear vault: 1 of 1 entries could not be removed", 0), 0u);
  EXPECT_EQ(read_all(outside / "victim"), "precious");

  // The link as an entry of its own: the link goes, what it points to stays.
  sql("UPDATE vault_items SET vault_path = '" + link.string() + "'");
  auto d = vault_delete_permanently(v.id);
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_all(outside / "inner" / "kept"), "kept");
}

// Another program holds vault.db for writing (a second window of the app):
// the records cannot go, so neither may the entries they describe.
TEST_F(MaintenanceTest, APurgeOrDeleteThatCannotChangeTheRecordsRemovesNothing) {
  init();
  VaultItem a = moved("a", 1, "2026-01-14T15:30:45+00:00", 0);
  platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
  const auto before = records();
  auto other = sqlite::Database::open(db_path());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once on this second connection. Every record change by
  // the commands then fails with "database is locked".
  ASSERT_TRUE(other.value().exec("BEGIN IMMEDIATE"));
  EXPECT_EQ(vault_purge().error(), "Failed to delete expired: database is locked");
  EXPECT_EQ(vault_purge_all().error(), "Failed to clear vault: database is locked");
  EXPECT_EQ(vault_delete_permanently(a.id).error(), "Failed to remove record: database is locked");
  ASSERT_TRUE(other.value().exec("ROLLBACK"));
  // The expired entry's file is still in the vault, so no entry is removed while its record cannot
  // change.
  EXPECT_EQ(read_all(a.vault_path), "v") << "removed, while its record stays";
  EXPECT_EQ(records(), before);
}


// Freed means freed on disk: the answer is what the disk got back, as the
// file system itself counts it. A file of two names inside the entry counts
// once, a file also named outside frees nothing, a sparse file its blocks.
class FreedOnDiskTest : public MaintenanceTest {
 protected:
  // The tmpfs is mounted over home() before init(), so Downloads, Documents and the vault folder
  // all sit on it and free_bytes() measures that one file system. A skip here skips the test.
  void SetUp() override {
    MaintenanceTest::SetUp();
    disk_ = std::make_unique<testing::ScopedTmpfs>(home(), 256);
    if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk_->error();
    init();
  }
  // f_bfree counts free blocks in units of f_frsize. For example, 1000 blocks of 4096 bytes give
  // 4,096,000 bytes. A failed statvfs answers 0.
  std::uint64_t free_bytes() {
    struct statvfs st{};
    if (::statvfs(home().c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
  }
  std::unique_ptr<testing::ScopedTmpfs> disk_;
};

TEST_F(FreedOnDiskTest, DeletionAndPurgesAnswerWhatTheDiskGotBack) {
  const fs::path kept = home() / "Documents" / "kept.bin";
  // kept is 2 MiB (2 << 20) of data outside any vault entry; the last check confirms it survives
  // all nine runs.
  write_file(kept, std::string(2 << 20, 'k'));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a file of two names", [](const fs::path& d) {
         // The 4 MiB file gets a second name inside the same entry. Removing the entry frees its
         // blocks once, about 4 MiB, not 8.
         write_file(d / "big.bin", std::string(4 << 20, 'b'));
         fs::create_directories(d / "sub");
         fs::create_hard_link(d / "big.bin", d / "sub" / "big-again.bin");
       }},
      {"a file also named outside", [&](const fs::path& d) {
         fs::create_directories(d);
         // The entry's only file is another name of kept. Removing it drops a name and frees no
         // blocks, so the expected answer is about 0.
         fs::create_hard_link(kept, d / "kept-too.bin");
       }},
      {"a sparse file", [](const fs::path& d) {
         // The image's apparent size is 1 GiB (1ull << 30), but only its allocated blocks, plus
         // the 1 MiB text file, come back.
         testing::make_sparse_file(d / "disk.img", 1ull << 30);
         write_file(d / "small.txt", std::string(1 << 20, 's'));
       }},
  };
  struct Op {
    const char* name;
    std::function<Result<std::uint64_t>(std::int64_t)> run;
  } ops[] = {
      {"delete", [](std::int64_t id) { return vault_delete_permanently(id); }},
      {"purge", [](std::int64_t) { return vault_purge(); }},
      {"purge all", [](std::int64_t) { return vault_purge_all(); }},
  };
  // Every op runs against every case, nine runs in all, reusing the same item path. Each run must
  // leave no records, so the next move starts from an empty vault.
  for (const Op& op : ops) {
    for (const Case& c : cases) {
      const std::string tag = std::string(op.name) + ", " + c.name;
      const fs::path item = home() / "Downloads" / "item";
      c.make(item);
      // Moved with 0 days and run on Feb 1, the entry is expired, so the plain purge removes it as
      // well as delete and purge all.
      platform::set_test_now(at("2026-01-14T15:30:45+00:00"));
      auto v = vault_move(item.string(), 0, "Downloads", MoveGuard{});
      ASSERT_TRUE(v) << tag << ": " << v.error();
      platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
      const std::uint64_t before = free_bytes();
      auto freed = op.run(v.value().id);
      const std::uint64_t after = free_bytes();
      ASSERT_TRUE(freed) << tag << ": " << freed.error();
      // Free space grows on removal, so after minus before is what the disk got back, as the file
      // system itself counts it.
      EXPECT_EQ(freed.value(), after - before) << tag << ": answered is not what the disk got back";
      EXPECT_TRUE(records().empty()) << tag;
    }
  }
  EXPECT_EQ(fs::file_size(kept), 2u << 20);
}

}  // namespace
}  // namespace quorvane::vault::test
