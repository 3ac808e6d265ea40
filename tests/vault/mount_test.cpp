// A mount inside the home (a bind mount, or a FUSE mount such as sshfs,
// which needs no root) is another file system's: the vault never moves,
// copies or deletes what is mounted there. A move of an item that is or
// holds a mount point is refused, and an entry found holding one later is
// left whole by the deletion and both purges, which say so.
#include "platform/files.h"
#include "support/scoped_mount.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class MountTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault(guard()));
    // Another user's folder outside the home, all of whose files must stay.
    for (int i = 0; i < 6; ++i) write_file(outside() / ("theirs" + std::to_string(i) + ".txt"), "theirs");
    before_ = testing::tree_snapshot(outside());
  }
  MoveGuard guard() const {
    MoveGuard g;
    if (other_.available()) g.protected_folders.push_back(other_.path());
    return g;
  }
  fs::path outside() const { return tmp_.path() / "outside"; }
  void expect_outside_untouched(const std::string& tag) {
    EXPECT_EQ(testing::tree_snapshot(outside()), before_) << tag << ": files of the mounted file system changed";
  }
  OtherVolumeDir other_{fs::temp_directory_path()};
  std::map<std::string, std::string> before_;
};

TEST_F(MountTest, AMoveOfAnItemThatIsOrHoldsAMountPointIsRefused) {
  std::vector<fs::path> places{home() / "Downloads"};
  if (other_.available()) places.push_back(other_.path());  // a move by copying
  for (const fs::path& place : places) {
    const fs::path project = place / "project";
    write_file(project / "own.txt", "mine");
    testing::ScopedBindMount inside(outside(), project / "sub" / "mnt");
    if (!inside.mounted()) GTEST_SKIP() << "cannot bind-mount: " << inside.error();
    auto r = vault_move(project.string(), 14, "Downloads", guard());
    ASSERT_FALSE(r) << place;
    EXPECT_EQ(r.error(), "Refusing to move " + project.string() + ": it holds the mounted file system " +
                             (project / "sub" / "mnt").string() + "; unmount it first");
    EXPECT_EQ(read_all(project / "own.txt"), "mine");
    expect_outside_untouched(place.string());

    // A bind mount of a folder of the same file system: the same device,
    // another mount.
    const fs::path source = place / "source";
    write_file(source / "kept.txt", "kept");
    const fs::path bound = place / "bound";
    testing::ScopedBindMount itself(source, bound);
    ASSERT_TRUE(itself.mounted()) << itself.error();
    auto b = vault_move(bound.string(), 14, "Downloads", guard());
    ASSERT_FALSE(b) << place;
    EXPECT_EQ(b.error(), "Refusing to move " + bound.string() + ": it is a mounted file system; unmount it first");
    EXPECT_EQ(read_all(source / "kept.txt"), "kept");
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(names_in(vault_dir()).empty());
  }
}

TEST_F(MountTest, DeletionAndPurgesLeaveAnEntryHoldingAMountWholeAndSaySo) {
  const fs::path project = home() / "Downloads" / "project";
  struct Op {
    const char* name;
    std::function<Result<std::uint64_t>(std::int64_t)> run;
    std::string prefix;
  } ops[] = {
      {"delete", [&](std::int64_t id) { return vault_delete_permanently(id, guard()); }, "Failed to delete: "},
      {"purge", [&](std::int64_t) { return vault_purge(guard()); }, "Failed to delete expired: "},
      {"purge all", [&](std::int64_t) { return vault_purge_all(guard()); }, "Failed to clear vault: "},
  };
  for (const Op& op : ops) {
    write_file(project / "own.txt", "mine");
    platform::set_test_now(at("2026-01-14T15:30:45+00:00"));
    auto v = vault_move(project.string(), 0, "Downloads", guard());
    ASSERT_TRUE(v) << v.error();
    const fs::path entry = v.value().vault_path;
    testing::ScopedBindMount mounted(outside(), entry / "sub" / "mnt");
    if (!mounted.mounted()) GTEST_SKIP() << "cannot bind-mount: " << mounted.error();
    platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
    auto r = op.run(v.value().id);
    ASSERT_FALSE(r) << op.name;
    EXPECT_EQ(r.error().rfind(op.prefix, 0), 0u) << op.name << ": " << r.error();
    EXPECT_NE(r.error().find(entry.string() + " holds the mounted file system " + (entry / "sub" / "mnt").string() +
                             "; unmount it first"),
              std::string::npos)
        << op.name << ": " << r.error();
    expect_outside_untouched(op.name);
    EXPECT_EQ(read_all(entry / "own.txt"), "mine") << op.name << ": the entry was not left whole";
    EXPECT_EQ(records().size(), 1u) << op.name;
    // Unmounted, the entry goes as usual.
    ASSERT_EQ(::umount2((entry / "sub" / "mnt").c_str(), MNT_DETACH), 0);
    auto again = op.run(v.value().id);
    ASSERT_TRUE(again) << op.name << ": " << again.error();
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(names_in(vault_dir()).empty());
    expect_outside_untouched(op.name);
  }
}

}  // namespace
}  // namespace quorvane::vault::test
