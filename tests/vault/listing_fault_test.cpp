// Folders whose listing breaks off with an error part-way (a failing disk, a
// network share that drops): a copy must never pass for complete, because a
// move removes the original after it.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <unistd.h>

#include <string_view>

#include "platform/walk.h"
#include "scanner/locations.h"
#include "platform/files.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace {

// While armed, every listing of the folder with this inode gives its first
// entry and then fails with EIO.
ino_t g_failing_ino = 0;

using Getdents64Fn = ssize_t (*)(int, void*, size_t);

}  // namespace

// Faults only descriptors whose folder has the armed inode; every other call goes to the next
// getdents64 found through RTLD_NEXT. On the armed folder, the first call returns entries up to
// its first real entry, and any later call fails.
extern "C" ssize_t getdents64(int fd, void* buf, size_t size) {
  static Getdents64Fn real = reinterpret_cast<Getdents64Fn>(::dlsym(RTLD_NEXT, "getdents64"));
  struct stat st{};
  if (g_failing_ino == 0 || ::fstat(fd, &st) != 0 || st.st_ino != g_failing_ino) return real(fd, buf, size);
  // A listing that has begun breaks off.
  if (::lseek(fd, 0, SEEK_CUR) != 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = real(fd, buf, size);
  // Each record is d_reclen bytes long. The loop returns the byte count that ends just after the
  // first name other than "." and "..": for ".", "..", "a.txt", "b.txt" it hands back three
  // records. A buffer holding only dot entries is returned whole.
  for (ssize_t pos = 0; pos < n;) {
    const auto* d = reinterpret_cast<const struct dirent64*>(static_cast<const char*>(buf) + pos);
    pos += d->d_reclen;
    if (std::string_view(d->d_name) != "." && std::string_view(d->d_name) != "..") return pos;
  }
  return n;
}

namespace quorvane::vault::test {
namespace {

using testing::write_file;

// Arms the fault for the folder's inode while the object lives and disarms it on destruction; if
// stat fails, nothing is armed.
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
  // Three files, so a copy holding only the first one is plainly incomplete.
  fs::path three_files(const fs::path& dir) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    write_file(dir / "c.txt", "c");
    return dir;
  }
};

// Only errors reported for the folder itself are collected, and exactly one EIO is expected.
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
  // The folder is held and then copied beside itself as "copy". A failed copy must leave no
  // partial "copy" behind.
  auto held = platform::hold_entry(tmp_.path(), dir);
  ASSERT_TRUE(held) << held.error();
  platform::UniqueFd to(::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Status out = platform::copy_held(held.value(), to.get(), "copy", platform::Links::Follow);
  ASSERT_FALSE(out) << "a copy holding one of three files passed for complete";
  EXPECT_EQ(out.error(), "readdir failed: Input/output error");
  EXPECT_FALSE(fs::exists(tmp_.path() / "copy"));
}

TEST_F(ListingFaultTest, AMoveAcrossVolumesKeepsTheOriginalWhenItsListingBreaksOff) {
  // Across volumes the move has to copy, so it reads the faulted listing. The scope below disarms
  // the fault as soon as the move returns.
  OtherVolumeDir other(tmp_.path());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  fs::path dir = three_files(other.path() / "letters");
  MoveGuard guard;
  for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);
  guard.protected_folders.push_back(other.path());  // stands for a scanned folder on another drive
  // r starts as an error, so it only holds a result once the move inside the scope has assigned
  // one.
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
