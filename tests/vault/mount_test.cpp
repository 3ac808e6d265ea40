// A mount inside the home (a bind mount, or a FUSE mount such as sshfs,
// which needs no root) is another file system's: the vault never moves,
// copies or deletes what is mounted there. A move of an item that is or
// holds a mount point is refused, and an entry found holding one later is
// left whole by the deletion and both purges, which say so.
#include <chrono>

#include "platform/files.h"
#include "platform/json.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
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


// A mount that stopped answering, inside an item and inside a vault entry,
// across volumes (the home's Downloads is a file system of its own, so that
// moves and restores copy): every vault command answers at once, as it does
// for any other mount, and nothing is moved, copied or deleted.
TEST(StalledMountTest, TheVaultCommandsAnswerAndLeaveItAlone) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path downloads = home / "Downloads";
  testing::ScopedTmpfs volume(downloads, 16);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a second volume (needs root): " << volume.error();
  const std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  auto run = [&](const std::string& command, const std::string& args = "") {
    auto a = testing::answer_within(std::chrono::seconds(20), command, args, env);
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    return a.answered ? Json::parse(a.reply) : Json();
  };
  auto move_args = [](const fs::path& p) {
    return Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump();
  };
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  write_file(downloads / "item" / "own.txt", "mine");
  write_file(downloads / "kept" / "own.txt", "kept");
  // The kept item goes into the vault before anything is mounted in it.
  Json moved = run("vault_move", move_args(downloads / "kept"));
  ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
  const fs::path entry = moved["value"]["vault_path"].get<std::string>();

  const fs::path shared = tmp.path() / "shared";
  write_file(shared / "theirs.txt", "theirs");
  testing::StalledMount in_item(shared, downloads / "item" / "share");
  if (!in_item.stalled()) GTEST_SKIP() << in_item.reason();
  testing::StalledMount in_entry(shared, entry / "share");
  if (!in_entry.stalled()) GTEST_SKIP() << in_entry.reason();

  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"vault_move", move_args(downloads / "item"),
       "Refusing to move " + (downloads / "item").string() + ": it holds the mounted file system " +
           (downloads / "item" / "share").string() + "; unmount it first"},
      {"vault_move", move_args(downloads / "item" / "share"),
       "Refusing to move " + (downloads / "item" / "share").string() + ": it is the root of a file system"},
      {"vault_restore", R"({"id":1})",
       "Failed to restore: copy failed: " + (entry / "share").string() +
           " is where another file system is mounted; unmount it first"},
      {"vault_delete_permanently", R"({"id":1})",
       "Failed to delete: " + entry.string() + " holds the mounted file system " + (entry / "share").string() +
           "; unmount it first (nothing of the entry was deleted)"},
  };
  for (const Case& c : cases) {
    Json r = run(c.command, c.args);
    if (r.is_null()) continue;
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.error}})) << c.command;
  }
  Json purged = run("vault_purge_all");
  if (!purged.is_null()) {
    ASSERT_FALSE(purged["ok"].get<bool>()) << purged.dump();
    EXPECT_EQ(purged["error"].get<std::string>().rfind("Failed to clear vault: ", 0), 0u) << purged.dump();
  }
  // Everything stayed where it was (read beside the mounts, never in them).
  EXPECT_EQ(read_all(downloads / "item" / "own.txt"), "mine");
  EXPECT_EQ(read_all(entry / "own.txt"), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(downloads / "kept")));
  Json listed = run("vault_list");
  if (!listed.is_null()) EXPECT_EQ(listed["value"].size(), 1u) << listed.dump();
}

}  // namespace
}  // namespace quorvane::vault::test
