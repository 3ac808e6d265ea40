// A move across volumes removes the original only after its copy is in the
// vault; when that removal stops half-way, what went is put back. The
// put-back fills the item's own folder wherever it is by then, and the
// vault's copy goes only once the item is checked whole there: a folder
// renamed mid-removal, with another made at its old name, never costs the
// user a file. Copies and put-backs keep what a restore must give back.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>

#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/step_hooks.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class PutBackTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (!other_.available()) GTEST_SKIP() << "no second file system";
    ASSERT_TRUE(init_vault(guard()));
  }
  void TearDown() override {
    g_before_step = nullptr;
    VaultTest::TearDown();
  }
  MoveGuard guard() const { return MoveGuard{{other_.path()}}; }
  fs::path project() const { return other_.path() / "project"; }
  bool leaving() const {
    for (const auto& n : names_in(vault_dir()))
      if (n.rfind(".leaving-", 0) == 0) return true;
    return false;
  }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

// As a file manager or a build tool does: when the removal of the original
// has begun, the folder is renamed and a new one made under the old name.
TEST_F(PutBackTest, AFolderRenamedMidRemovalIsPutBackIntoItselfAndNoFileIsLost) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 3 == 0 ? "sub/" : "") + ("f" + std::to_string(i) + ".txt");
    files[name] = "file " + std::to_string(i);
  }
  for (int round = 0; round < 6; ++round) {
    const std::string tag = "round " + std::to_string(round);
    const fs::path renamed = other_.path() / "project.old";
    for (const auto& [name, content] : files) write_file(project() / name, content);
    int removals = 0;
    bool swapped = false;
    g_before_step = [&] {
      if (swapped || !leaving()) return;
      // The removal's unlinks come one by one: rename after a few of them.
      if (removals++ < round * 17) return;
      swapped = true;
      fs::rename(project(), renamed);
      write_file(project() / "new.txt", "someone else's");
    };
    auto r = vault_move(project().string(), 14, "Downloads", guard());
    g_before_step = nullptr;
    ASSERT_TRUE(swapped) << tag << ": the removal never began";
    ASSERT_FALSE(r) << tag << ": the move claims the item went";
    EXPECT_EQ(read_all(project() / "new.txt"), "someone else's") << tag;
    EXPECT_EQ(names_in(project()), std::vector<std::string>{"new.txt"}) << tag << ": the newcomer was filled";
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    // Whole in one place at least: in the item's own folder, or in the
    // vault under a record, and the answer says which.
    const fs::path whole_at = listed.value().empty() ? renamed : fs::path(listed.value()[0].vault_path);
    if (!listed.value().empty()) {
      EXPECT_NE(r.error().find("so the item is kept in the Recovery Vault"), std::string::npos) << tag << ": " << r.error();
    } else {
      EXPECT_NE(r.error().find("nothing was moved"), std::string::npos) << tag << ": " << r.error();
    }
    for (const auto& [name, content] : files) {
      EXPECT_EQ(read_all(whole_at / name), content) << tag << ": " << name << " is lost; " << r.error();
    }
    ASSERT_TRUE(vault_purge_all(guard())) << tag;
    fs::remove_all(project());
    fs::remove_all(renamed);
  }
}

// What a restore must give back: one file under two names stays one file,
// extended attributes and (as root) owners stay, through the copy into the
// vault, the restore, and a put-back after a removal that stopped.
TEST_F(PutBackTest, CopiesAndPutBacksKeepHardLinksAttributesAndOwners) {
  const bool root_user = ::geteuid() == 0;
  auto make = [&](const fs::path& dir) {
    write_file(dir / "a.bin", "one file, two names");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "a.bin", dir / "sub" / "a-again.bin");
    write_file(dir / "sub" / "z.txt", "z");
    if (root_user) {
      ::lchown((dir / "a.bin").c_str(), 4242, 4343);
      ::lchown((dir / "sub").c_str(), 4244, 4345);
    }
    return ::lsetxattr((dir / "a.bin").c_str(), "user.origin", "web", 3, 0) == 0;
  };
  auto expect_kept = [&](const fs::path& dir, bool xattrs, const std::string& tag) {
    struct stat a{}, b{}, sub{};
    ASSERT_EQ(::lstat((dir / "a.bin").c_str(), &a), 0) << tag;
    ASSERT_EQ(::lstat((dir / "sub" / "a-again.bin").c_str(), &b), 0) << tag;
    ASSERT_EQ(::lstat((dir / "sub").c_str(), &sub), 0) << tag;
    EXPECT_EQ(a.st_ino, b.st_ino) << tag << ": two names of one file became two files";
    EXPECT_EQ(a.st_nlink, 2u) << tag;
    if (xattrs) {
      char v[16];
      const ssize_t n = ::lgetxattr((dir / "a.bin").c_str(), "user.origin", v, sizeof v);
      EXPECT_EQ(n < 0 ? std::string("(none)") : std::string(v, static_cast<size_t>(n)), "web") << tag;
    }
    if (root_user) {
      EXPECT_EQ(a.st_uid, 4242u) << tag;
      EXPECT_EQ(a.st_gid, 4343u) << tag;
      EXPECT_EQ(sub.st_uid, 4244u) << tag;
    }
  };
  const bool xattrs = make(project());
  auto r = vault_move(project().string(), 14, "Downloads", guard());
  ASSERT_TRUE(r) << r.error();
  expect_kept(r.value().vault_path, xattrs, "in the vault");
  ASSERT_TRUE(vault_restore(r.value().id, guard()));
  expect_kept(project(), xattrs, "restored");

  // The removal stops at a file it cannot remove, after it took the others.
  fs::remove_all(project());
  make(project());
  write_file(project() / "zz-stuck.txt", "stuck");
  Unremovable stuck(project() / "zz-stuck.txt");
  if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
  auto failed = vault_move(project().string(), 14, "Downloads", guard());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("nothing was moved"), std::string::npos) << failed.error();
  expect_kept(project(), xattrs, "put back");
  EXPECT_EQ(read_all(project() / "sub" / "z.txt"), "z");
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace quorvane::vault::test
