// vault.db and the vault folder can be written by anyone who can write to the
// data folder: a record or a marker must never lead the vault to remove or
// restore anything at a place the move's guard would refuse, and the vault
// must find its own entries whichever way the home folder is spelled.
#include <map>

#include "scanner/locations.h"
#include "support/test_support.h"
#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/recovery.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class RecordTrustTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
  VaultItem moved(const fs::path& p, const std::string& content) {
    write_file(p, content);
    auto r = vault_move(p.string(), 14, "Downloads", MoveGuard{});
    if (!r) throw std::runtime_error(r.error());
    return r.value();
  }
  void mark(const std::string& name) { write_file(vault_dir() / name, ""); }
  // Gives `p` the modification time of `like`, as the vault's copy keeps it.
  static void same_time(const fs::path& p, const fs::path& like) {
    fs::last_write_time(p, fs::last_write_time(like));
  }
};

// A record doctored to name a place outside the home folder (or one reached
// through a link in it), with a marker that says interrupted work is to be
// finished there: the next command, whichever it is, leaves that place alone
// and keeps the vault's copy with its record.
TEST_F(RecordTrustTest, SettlingRemovesNothingAtAPlaceTheGuardRefuses) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(home() / "Downloads");
  fs::create_directory_symlink(outside, home() / "Downloads" / "outside-link");
  struct Case {
    const char* marker;  // the marker's prefix, the record's id follows
    bool beside;         // the outside file lies where a restore copies to
  } markers[] = {{".leaving-", false}, {".restore-copying-", true}, {".restore-placing-", true},
                 {".restore-placing-", false}};
  int n = 0;
  for (const auto& m : markers) {
    for (const fs::path& place : {outside, home() / "Downloads" / "outside-link"}) {
      const std::string name = "victim" + std::to_string(n++);
      const std::string tag = std::string(m.marker) + " " + (place / name).string();
      VaultItem v = moved(home() / "Downloads" / name, "precious");
      // Someone else's file at the place, just like the vault's copy.
      write_file(outside / name, "precious");
      same_time(outside / name, v.vault_path);
      fs::path victim = outside / name;
      if (m.beside) {
        victim = outside / (".quorvane-restore-" + std::to_string(v.id));
        write_file(victim, "precious");
      }
      sql("UPDATE vault_items SET original_path = '" + (place / name).string() + "' WHERE id = " +
          std::to_string(v.id));
      const auto before = records();
      mark(m.marker + std::to_string(v.id));

      auto listed = vault_list();
      ASSERT_TRUE(listed) << tag << ": " << listed.error();
      EXPECT_EQ(read_all(victim), "precious") << tag << ": removed outside the guard";
      EXPECT_EQ(read_all(outside / name), "precious") << tag;
      EXPECT_EQ(records(), before) << tag;
      EXPECT_EQ(read_all(v.vault_path), "precious") << tag << ": the vault's copy went";
      EXPECT_FALSE(platform::entry_exists(vault_dir() / (m.marker + std::to_string(v.id)))) << tag;
    }
  }
}

// A restore puts an item back only where a move could have taken it from.
TEST_F(RecordTrustTest, ARestoreRefusesAPlaceTheGuardRefusesAndChangesNothing) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(home() / "Downloads");
  fs::create_directory_symlink(outside, home() / "Downloads" / "outside-link");
  const std::string why = "it lies neither inside the home folder nor inside a folder the storage scan looks at";
  const std::string nul(1, '\0');
  struct Case {
    std::string original;
    std::string reason;
  } cases[] = {
      {(outside / "new" / "x.txt").string(), why},
      {(home() / "Downloads" / "outside-link" / "new" / "x.txt").string(), why},
      {(home() / "Downloads" / "x.txt").string() + nul + "/../../../outside/x.txt",
       "the path holds a NUL character"},
      {"Downloads/x.txt", "the path is not absolute"},
      {(vault_dir() / "20250101_000000_x.txt").string(),
       "it is the vault or the data folder, lies inside one of them or holds one of them"},
      {(home() / "Downloads").string(), "it is a folder the storage scan looks at"},
  };
  MoveGuard guard;
  for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);
  int n = 0;
  for (const auto& c : cases) {
    VaultItem v = moved(home() / "Downloads" / ("x" + std::to_string(n++) + ".txt"), "mine");
    auto db = sqlite::Database::open(db_path());
    ASSERT_TRUE(db);
    auto st = db.value().prepare("UPDATE vault_items SET original_path = ?1 WHERE id = ?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st.value().bind_text(1, c.original) && st.value().bind_i64(2, v.id) && st.value().run());
    const auto before = records();

    auto r = vault_restore(v.id, guard);
    ASSERT_FALSE(r) << c.original;
    EXPECT_EQ(r.error(), "Refusing to restore to " + c.original + ": " + c.reason + "; nothing was changed");
    EXPECT_EQ(records(), before) << c.original;
    EXPECT_EQ(read_all(v.vault_path), "mine") << c.original;
  }
  EXPECT_TRUE(names_in(outside).empty()) << "something was made outside the guard";
}

// The home folder spelled through a link to it, after a move was interrupted
// under its usual spelling: the markers are settled as they would be then.
TEST_F(RecordTrustTest, ThroughALinkToTheHomeFolderInterruptedMovesAreSettled) {
  const fs::path link = tmp_.path() / "home-link";
  fs::create_directory_symlink(home(), link);

  // Ended after a complete copy took its entry name: the original is to go.
  VaultItem copied = moved(home() / "Downloads" / "copied.bin", "copied");
  fs::copy_file(copied.vault_path, copied.original_path);
  same_time(copied.original_path, copied.vault_path);
  mark(".leaving-" + std::to_string(copied.id));

  // Ended before the rename: the item is in its place; the record goes.
  const fs::path stayed = home() / "Downloads" / "stayed.iso";
  write_file(stayed, "disc");
  sql("INSERT INTO vault_items (id, original_path, vault_path, name, size_bytes, moved_at, expires_at, category) "
      "VALUES (100, '" + stayed.string() + "', '" + (vault_dir() / "20260114_153045_stayed.iso").string() +
      "', 'stayed.iso', 4, '2026-01-14T15:30:45+00:00', '2026-01-28T15:30:45+00:00', 'Downloads')");
  mark(".moving-100");

  testing::ScopedEnv linked({{"HOME", link.string()}});
  auto listed = vault_list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u) << "an entry that does not exist is listed";
  EXPECT_EQ(listed.value()[0].id, copied.id);
  EXPECT_EQ(read_all(stayed), "disc");
  EXPECT_FALSE(platform::entry_exists(copied.original_path)) << "the original of a complete copy stayed";
  EXPECT_EQ(names_in(vault_dir()), std::vector<std::string>{"20260114_153045_copied.bin"});

  // And the entry comes back, found through the link.
  auto back = vault_restore(copied.id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(copied.original_path), "copied");
  EXPECT_TRUE(records().empty());
}

class CrossVolumeRestoreTest : public RecordTrustTest {
 protected:
  void SetUp() override {
    RecordTrustTest::SetUp();
    if (!other_.available()) GTEST_SKIP() << "no second file system";
  }
  MoveGuard guard() const { return MoveGuard{{other_.path()}}; }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

// The item is back in its place, but the vault's copy cannot be removed
// wholly: the restore has happened, and its answer and record say so.
TEST_F(CrossVolumeRestoreTest, AVaultCopyThatCannotBeRemovedWhollyStillAnswersTheRestore) {
  const fs::path dir = other_.path() / "album";
  write_file(dir / "a.mp3", "aa");
  write_file(dir / "b.mp3", "bb");
  auto v = vault_move(dir.string(), 14, "Downloads", guard());
  ASSERT_TRUE(v) << v.error();
  Unremovable stuck(fs::path(v.value().vault_path) / "b.mp3");
  if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";

  auto back = vault_restore(v.value().id, guard());
  const fs::path aside = vault_dir() / (".restored-" + std::to_string(v.value().id));
  { Unremovable release(aside / "b.mp3"); }  // lets the leftover go again
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(dir / "a.mp3"), "aa");
  EXPECT_EQ(read_all(dir / "b.mp3"), "bb");
  EXPECT_TRUE(records().empty()) << "a record is kept of a vault copy that is partly gone";
  auto listed = vault_list(guard());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed.value().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty()) << "the next command removes the leftover";
}

// The item is back, but its record cannot be deleted: the failure is answered
// with the vault's copy whole under its record.
TEST_F(CrossVolumeRestoreTest, ARecordThatCannotGoKeepsTheVaultsCopyWhole) {
  const fs::path f = other_.path() / "letter.txt";
  write_file(f, "dear");
  auto v = vault_move(f.string(), 14, "Downloads", guard());
  ASSERT_TRUE(v) << v.error();
  sql("CREATE TRIGGER keep BEFORE DELETE ON vault_items BEGIN SELECT RAISE(ABORT, 'records are locked'); END");
  auto back = vault_restore(v.value().id, guard());
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "Failed to remove vault record: records are locked");
  EXPECT_EQ(read_all(f), "dear");
  EXPECT_EQ(read_all(v.value().vault_path), "dear") << "the failure kept a record of a copy that is gone";
  EXPECT_EQ(records(), std::vector<std::string>{record_of(v.value())});
  EXPECT_EQ(names_in(vault_dir()), std::vector<std::string>{fs::path(v.value().vault_path).filename().string()});
}

// A folder deeper than the handles left: whatever the copy and the removal
// manage, the answer and the record agree with what happened.
TEST_F(CrossVolumeRestoreTest, ADeepFolderAtTheHandleLimitIsRestoredOrKeptWhole) {
  constexpr int kDepth = 150;
  const fs::path dir = other_.path() / "deep";
  fs::path bottom = dir;
  for (int i = 0; i < kDepth; ++i) bottom /= "d";
  write_file(bottom / "leaf.txt", "leaf");
  write_file(dir / "top.txt", "top");
  auto v = vault_move(dir.string(), 14, "Downloads", guard());
  ASSERT_TRUE(v) << v.error();
  const fs::path entry = v.value().vault_path;
  const fs::path entry_bottom = entry / bottom.lexically_relative(dir);

  Status back = ok_status();
  ASSERT_TRUE(testing::with_few_file_handles(64, [&] { back = vault_restore(v.value().id, guard()); }));
  ASSERT_TRUE(init_vault(guard()));  // the next command
  if (back) {
    EXPECT_EQ(read_all(bottom / "leaf.txt"), "leaf");
    EXPECT_EQ(read_all(dir / "top.txt"), "top");
    EXPECT_TRUE(records().empty()) << "restored, but its record stays";
  } else {
    EXPECT_EQ(records().size(), 1u) << back.error() << ": failed, and the record is gone";
    EXPECT_EQ(read_all(entry_bottom / "leaf.txt"), "leaf") << back.error() << ": the vault's copy is not whole";
    EXPECT_EQ(read_all(entry / "top.txt"), "top") << back.error();
  }
}

// A restore's staging folder beside the place that outlived its restore
// (its removal failed, or its mark went) is removed by the next command, so
// that trying again is not refused. A folder of that name without the
// restore's mark is the user's and stays, whatever it holds: even an exact
// copy or a shorter version of the vault's entry.
TEST_F(CrossVolumeRestoreTest, ALeftoverStagingFolderGoesWithTheNextCommandAndAUsersFolderStays) {
  const fs::path dir = other_.path() / "album";
  write_file(dir / "a.mp3", std::string(5000, 'a'));
  write_file(dir / "sub" / "b.mp3", "bb");
  auto v = vault_move(dir.string(), 14, "Downloads", guard());
  ASSERT_TRUE(v) << v.error();
  const fs::path temp = other_.path() / (".quorvane-restore-" + std::to_string(v.value().id));
  // A copy broken off in its last file, in the restore's marked folder.
  write_file(temp / kRestoreMarkName, "");
  write_file(temp / kRestoreCopyName / "sub" / "b.mp3", "bb");
  write_file(temp / kRestoreCopyName / "a.mp3", std::string(3000, 'a'));
  ASSERT_TRUE(vault_list(guard()));
  EXPECT_FALSE(platform::entry_exists(temp)) << "the leftover stays in the way";
  auto back = vault_restore(v.value().id, guard());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(dir / "a.mp3"), std::string(5000, 'a'));
  EXPECT_FALSE(platform::entry_exists(temp)) << "the restore left its staging folder";

  auto again = vault_move(dir.string(), 14, "Downloads", guard());
  ASSERT_TRUE(again) << again.error();
  const fs::path users = other_.path() / (".quorvane-restore-" + std::to_string(again.value().id));
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"an empty folder", {}},
      {"an exact copy", {{"a.mp3", std::string(5000, 'a')}, {"sub/b.mp3", "bb"}}},
      {"a shorter version", {{"a.mp3", std::string(3000, 'a')}}},
      {"other bytes", {{"a.mp3", std::string(3000, 'b')}}},
  };
  for (const auto& k : cases) {
    fs::remove_all(users);
    fs::create_directories(users);
    for (const auto& [name, bytes] : k.files) write_file(users / name, bytes);
    ASSERT_TRUE(vault_list(guard())) << k.name;
    EXPECT_TRUE(fs::is_directory(users)) << k.name;
    for (const auto& [name, bytes] : k.files) EXPECT_EQ(read_all(users / name), bytes) << k.name;
    auto refused = vault_restore(again.value().id, guard());
    ASSERT_FALSE(refused) << k.name;
    EXPECT_EQ(refused.error(), "Failed to restore: " + users.string() + " is in the way; nothing was changed") << k.name;
    EXPECT_EQ(records().size(), 1u) << k.name;
  }
}

}  // namespace
}  // namespace quorvane::vault::test
