// The program ends (killed, the computer switched off) between the steps of a
// move: whatever the disk then holds, the vault must still know of the item.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scanner/locations.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace {
bool g_end_after_rename = false;
}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  using RenameFn = int (*)(int, const char*, int, const char*, unsigned int);
  static RenameFn real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "renameat2"));
  int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (g_end_after_rename && rc == 0) ::_exit(0);
  return rc;
}

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class CrashTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
};

TEST_F(CrashTest, AMoveEndingRightAfterTheRenameLeavesTheItemRecorded) {
  fs::path f = home() / "Downloads" / "big.iso";
  write_file(f, "disc image");
  MoveGuard guard;
  for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_end_after_rename = true;
    (void)vault_move(f.string(), 14, "Downloads", guard);
    ::_exit(3);  // the rename never happened
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end after the rename";

  ASSERT_FALSE(fs::exists(f));
  auto listed = vault_list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u) << "the item lies in the vault folder, but no record knows of it";
  auto back = vault_restore(listed.value()[0].id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(f), "disc image");
}

}  // namespace
}  // namespace quorvane::vault::test
