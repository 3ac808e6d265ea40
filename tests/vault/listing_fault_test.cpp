// Folders whose listing breaks off with an error part-way (a failing disk, a
// network share that drops): a copy must never pass for complete, because a
// move removes the original after it.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string_view>

#include "platform/walk.h"
#include "scanner/locations.h"
#include "vault/files.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace {

// While armed, every listing of the folder with this inode gives its first
// entry and then fails with EIO.
ino_t g_failing_ino = 0;
std::mutex g_mutex;
std::map<DIR*, int> g_given;

using ReaddirFn = struct dirent* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);

}  // namespace

extern "C" struct dirent* readdir(DIR* d) {
  static ReaddirFn real = reinterpret_cast<ReaddirFn>(::dlsym(RTLD_NEXT, "readdir"));
  if (g_failing_ino != 0) {
    struct stat st{};
    if (::fstat(::dirfd(d), &st) == 0 && st.st_ino == g_failing_ino) {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_given[d] >= 1) {
        errno = EIO;
        return nullptr;
      }
      struct dirent* e = real(d);
      if (e != nullptr && std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++g_given[d];
      return e;
    }
  }
  return real(d);
}

extern "C" int closedir(DIR* d) {
  static ClosedirFn real = reinterpret_cast<ClosedirFn>(::dlsym(RTLD_NEXT, "closedir"));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_given.erase(d);
  }
  return real(d);
}

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class ListingBreaksOff {
 public:
  explicit ListingBreaksOff(const fs::path& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) g_failing_ino = st.st_ino;
  }
  ~ListingBreaksOff() { g_failing_ino = 0; }
};

class ListingFaultTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
  fs::path three_files(const fs::path& dir) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    write_file(dir / "c.txt", "c");
    return dir;
  }
};

TEST_F(ListingFaultTest, TheWalkerReportsAListingThatBreaksOff) {
  fs::path dir = three_files(tmp_.path() / "src");
  ListingBreaksOff fault(dir);
  std::vector<int> errors;
  platform::walk(dir, {}, [](const platform::WalkEntry&) { return platform::Visit::Continue; },
                 [&](const fs::path& p, int err) {
                   if (p == dir) errors.push_back(err);
                 });
  EXPECT_EQ(errors, std::vector<int>{EIO});
}

TEST_F(ListingFaultTest, ACopyOfAFolderWhoseListingBreaksOffFails) {
  fs::path dir = three_files(tmp_.path() / "src");
  ListingBreaksOff fault(dir);
  CopyOutcome out = copy_dir_recursive(dir, tmp_.path() / "copy", Links::Follow);
  ASSERT_FALSE(out.status) << "a copy holding one of three files passed for complete";
  EXPECT_EQ(out.status.error(), "readdir failed: Input/output error");
}

TEST_F(ListingFaultTest, AMoveAcrossVolumesKeepsTheOriginalWhenItsListingBreaksOff) {
  OtherVolumeDir other(tmp_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  fs::path dir = three_files(other.path() / "letters");
  MoveGuard guard;
  for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);
  guard.protected_folders.push_back(other.path());  // stands for a scanned folder on another drive
  Result<VaultItem> r = Err{"not run"};
  {
    ListingBreaksOff fault(dir);
    r = vault_move(dir.string(), 14, "Documents", guard);
  }
  ASSERT_FALSE(r) << "moved, and the original is gone";
  EXPECT_EQ(r.error(), "readdir failed: Input/output error");
  EXPECT_EQ(read_all(dir / "a.txt"), "a");
  EXPECT_EQ(read_all(dir / "b.txt"), "b");
  EXPECT_EQ(read_all(dir / "c.txt"), "c");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty());
}

}  // namespace
}  // namespace quorvane::vault::test
