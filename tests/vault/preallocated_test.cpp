// A file whose space was set aside and never written (fallocate: a
// download's or a database's reservation) keeps that space when the vault
// copies it to another volume and back, as cp -a keeps it; a sparse file
// stays sparse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_mount.h"
#include "platform/json.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

constexpr off_t MiB = 1024 * 1024;

// Bytes the file takes on disk.
std::uint64_t allocated(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A file of `size` bytes whose range [from, from + length) is reserved and
// never written; the rest is a hole. False where the volume cannot reserve.
bool make_reserved(const fs::path& p, off_t size, off_t from, off_t length) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, length) == 0;
  ::close(fd);
  return ok;
}

// The commands run in a process of their own, started from this thread,
// which alone has entered the test's mount namespace.
class PreallocatedTest : public VaultTest {
 protected:
  Json run(const std::string& command, const Json& args = Json()) {
    auto r = testing::invoke(command, args.is_null() ? "" : args.dump(),
                             {{"HOME", home().string()}, {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}});
    return r.reply().empty() ? Json() : Json::parse(r.reply());
  }
};

TEST_F(PreallocatedTest, ReservedSpaceCrossesVolumesAndSparseFilesStaySparse) {
  if (auto why = testing::enter_private_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  testing::ScopedTmpfs volume(data_dir(), 64);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << volume.error();
  const fs::path item = home() / "Downloads" / "item";
  fs::create_directories(item);
  if (!make_reserved(item / "reserved.bin", 2 * MiB, 0, 2 * MiB) ||
      !make_reserved(item / "part.bin", 4 * MiB, MiB, MiB)) {
    GTEST_SKIP() << "the home's volume cannot reserve space";
  }
  testing::make_sparse_file(item / "sparse.bin", 8 * MiB);
  ASSERT_GE(allocated(item / "reserved.bin"), 2u * MiB);

  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  Json moved = run("vault_move", {{"path", item.string()}, {"retentionDays", 14}, {"category", "Downloads"}});
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  const fs::path entry = moved["value"]["vault_path"].get<std::string>();
  EXPECT_GE(allocated(entry / "reserved.bin"), 2u * MiB);
  // Only where the home's volume says the reservation is.
  EXPECT_GE(allocated(entry / "part.bin"), 1u * MiB);
  EXPECT_LT(allocated(entry / "part.bin"), 2u * MiB);
  EXPECT_LT(allocated(entry / "sparse.bin"), 1u * MiB);
  EXPECT_EQ(fs::file_size(entry / "part.bin"), 4u * MiB);
  EXPECT_TRUE(read_all(entry / "reserved.bin") == std::string(2 * MiB, '\0'));

  Json restored = run("vault_restore", {{"id", moved["value"]["id"]}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_GE(allocated(item / "reserved.bin"), 2u * MiB);
  EXPECT_LT(allocated(item / "sparse.bin"), 1u * MiB);
  EXPECT_EQ(fs::file_size(item / "reserved.bin"), 2u * MiB);
  EXPECT_TRUE(read_all(item / "reserved.bin") == std::string(2 * MiB, '\0'));
}

}  // namespace
}  // namespace quorvane::vault::test
