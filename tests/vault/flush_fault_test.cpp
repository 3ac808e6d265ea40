// A copy across volumes that the file system then fails to store (a write-back
// error, reported when the copy is flushed): the original must not go.
#include <cerrno>
#include <dlfcn.h>
#include <functional>

#include "scanner/locations.h"
#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace {
bool g_flush_fails = false;
// Runs while the copy is flushed, between the copy and the original's removal:
// another program still writing into the folder being moved.
std::function<void()> g_while_flushing;
}  // namespace

extern "C" int syncfs(int fd) {
  if (g_while_flushing) g_while_flushing();
  if (g_flush_fails) {
    errno = EIO;
    return -1;
  }
  using SyncfsFn = int (*)(int);
  static SyncfsFn real = reinterpret_cast<SyncfsFn>(::dlsym(RTLD_NEXT, "syncfs"));
  return real(fd);
}

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class FlushFaultTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
    if (!other_.available()) GTEST_SKIP() << "no second file system";
  }
  void TearDown() override {
    g_flush_fails = false;
    g_while_flushing = nullptr;
    VaultTest::TearDown();
  }
  MoveGuard guard() const {
    MoveGuard guard;
    for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);
    guard.protected_folders.push_back(other_.path());  // stands for a scanned folder on another drive
    return guard;
  }
  Result<VaultItem> move(const fs::path& p) { return vault_move(p.string(), 14, "Documents", guard()); }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

TEST_F(FlushFaultTest, AMoveWhoseCopyCannotBeStoredKeepsTheOriginal) {
  fs::path dir = other_.path() / "thesis";
  write_file(dir / "chapter1.tex", "one");
  g_flush_fails = true;
  auto r = move(dir);
  ASSERT_FALSE(r) << "moved, and the original was removed before its copy was stored";
  EXPECT_EQ(r.error(), "Failed to write the vault's copy to disk: Input/output error; the original stays in place");
  EXPECT_EQ(read_all(dir / "chapter1.tex"), "one");
  // The unsure copy is not kept as if the item had gone into the vault.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

TEST_F(FlushFaultTest, WhatIsWrittenIntoAFolderWhileItIsCopiedStaysInPlace) {
  fs::path dir = other_.path() / "downloads-in-progress";
  write_file(dir / "done.bin", "done");
  write_file(dir / "sub" / "growing.log", "line 1\n");
  write_file(dir / "sub" / "still.txt", "still");
  g_while_flushing = [&] {
    g_while_flushing = nullptr;
    write_file(dir / "arrived.bin", "new");
    std::ofstream(dir / "sub" / "growing.log", std::ios::app) << "line 2\n";
  };
  auto r = move(dir);
  ASSERT_FALSE(r) << "moved, and what arrived during the copy is gone";
  EXPECT_EQ(r.error().rfind("Failed to remove original dir: ", 0), 0u) << r.error();
  // The user's newest data stays in place, and the vault keeps the only
  // copy of the version that the appended lines replaced.
  EXPECT_NE(r.error().find((dir / "sub" / "growing.log").string() +
                           " changed after the move began: the item stays there as it is now, and the Recovery "
                           "Vault keeps its copy of the item as it was before"),
            std::string::npos)
      << r.error();
  EXPECT_EQ(read_all(dir / "arrived.bin"), "new");
  EXPECT_EQ(read_all(dir / "sub" / "growing.log"), "line 1\nline 2\n");
  // Never half here, half there: what the removal took came back.
  EXPECT_EQ(read_all(dir / "done.bin"), "done");
  EXPECT_EQ(read_all(dir / "sub" / "still.txt"), "still");
  auto listed = vault_list(guard());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(read_all(fs::path(listed.value()[0].vault_path) / "sub" / "growing.log"), "line 1\n");
  auto again = move(dir);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_all(fs::path(again.value().vault_path) / "arrived.bin"), "new");
}

TEST_F(FlushFaultTest, ARestoreWhoseCopyCannotBeStoredKeepsTheVaultEntry) {
  fs::path f = other_.path() / "notes.txt";
  write_file(f, "notes");
  auto r = move(f);
  ASSERT_TRUE(r) << r.error();
  const auto before = records();
  g_flush_fails = true;
  auto back = vault_restore(r.value().id, guard());
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "Failed to restore: the copy could not be written to disk (Input/output error)");
  EXPECT_EQ(read_all(r.value().vault_path), "notes");
  EXPECT_EQ(records(), before);
  EXPECT_FALSE(platform::entry_exists(f)) << "the unsure copy is not left to block a later restore";
  g_flush_fails = false;
  ASSERT_TRUE(vault_restore(r.value().id, guard()));
  EXPECT_EQ(read_all(f), "notes");
}

// The copy is renamed into its place on one file system and the vault's
// entry removed on another: the rename must be on disk before the entry goes,
// or a power cut leaves the item only under the hidden name beside its place.
TEST_F(FlushFaultTest, ARestoreAcrossVolumesStoresTheItemInItsPlaceBeforeTheVaultsCopyGoes) {
  fs::path f = other_.path() / "letter.txt";
  write_file(f, "dear");
  auto r = move(f);
  ASSERT_TRUE(r) << r.error();
  const fs::path entry = r.value().vault_path;
  bool flushed_in_place = false;
  g_while_flushing = [&] {
    if (platform::entry_exists(f) && platform::entry_exists(entry)) flushed_in_place = true;
  };
  ASSERT_TRUE(vault_restore(r.value().id, guard()));
  g_while_flushing = nullptr;
  EXPECT_TRUE(flushed_in_place) << "the vault's copy went before the item's place was written to disk";
  EXPECT_EQ(read_all(f), "dear");
  EXPECT_FALSE(platform::entry_exists(entry));
}

TEST_F(FlushFaultTest, ARestoreWhosePlaceCannotBeStoredKeepsTheVaultsCopy) {
  fs::path f = other_.path() / "card.txt";
  write_file(f, "card");
  auto r = move(f);
  ASSERT_TRUE(r) << r.error();
  // The copy's own flush succeeds; the one after it took its place fails.
  g_while_flushing = [&] { g_flush_fails = platform::entry_exists(f); };
  auto back = vault_restore(r.value().id, guard());
  g_while_flushing = nullptr;
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(),
            "Restored by copying, but the restored item could not be written to disk (Input/output error); "
            "the vault keeps its copy");
  EXPECT_EQ(read_all(f), "card");
  EXPECT_EQ(read_all(r.value().vault_path), "card");
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace quorvane::vault::test
