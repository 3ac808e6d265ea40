// A home on btrfs with subvolumes and snapshots in it: each shows a device
// of its own, yet none is mounted anywhere, and the space it holds is the
// home's file system's. Every command that measures, moves, deletes or
// archives takes a subvolume for a folder of the file system that holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "scanner/scan_test_support.h"
#include "support/scoped_btrfs.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kOwn = 1'500'000;
constexpr std::uint64_t kProject = kOwn + 2 * MiB + 10;  // own.bin, data/inner.bin, data/deep/x.txt

class SubvolumeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::enter_private_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
    volume = std::make_unique<testing::ScopedBtrfs>(t.path() / "btrfs.img", t.path() / "vol");
    if (!volume->mounted()) GTEST_SKIP() << "no btrfs volume: " << volume->reason();
    make_project(home / "Documents" / "proj");
    ASSERT_TRUE(volume->subvolume(home / "Downloads" / "sv"));
    write_file(home / "Downloads" / "sv" / "big.bin", std::string(3 * MiB, 's'));
    ASSERT_TRUE(volume->snapshot(home / "Downloads" / "sv", home / "Downloads" / "sv-snap"));
    // What the fault needs: a subvolume's device is not its folder's.
    struct stat sub{}, folder{};
    ASSERT_EQ(::stat((home / "Downloads" / "sv").c_str(), &sub), 0);
    ASSERT_EQ(::stat((home / "Downloads").c_str(), &folder), 0);
    ASSERT_NE(sub.st_dev, folder.st_dev);
  }

  // A project holding a file of its own and a subvolume with files in it.
  void make_project(const fs::path& p) {
    write_file(p / "own.bin", std::string(kOwn, 'o'));
    ASSERT_TRUE(volume->subvolume(p / "data"));
    write_file(p / "data" / "inner.bin", std::string(2 * MiB, 'i'));
    write_file(p / "data" / "deep" / "x.txt", std::string(10, 'x'));
  }

  void expect_project_whole(const fs::path& p) {
    EXPECT_TRUE(read_all(p / "own.bin") == std::string(kOwn, 'o')) << p;
    EXPECT_TRUE(read_all(p / "data" / "inner.bin") == std::string(2 * MiB, 'i')) << p;
    EXPECT_EQ(read_all(p / "data" / "deep" / "x.txt"), std::string(10, 'x')) << p;
  }

  Json run(const std::string& command, const std::string& args = "") {
    auto a = testing::answer_within(std::chrono::seconds(60), command, args,
                                    {{"HOME", home.string()},
                                     {"PATH", tools.path_value()},
                                     {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}});
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer";
    if (!a.answered) return Json();
    return Json::parse(a.reply);
  }

  Json move(const fs::path& p) {
    return run("vault_move", Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Documents"}}.dump());
  }

  testing::TempDir t;
  testing::FakeTools tools{t.path() / "bin"};
  std::unique_ptr<testing::ScopedBtrfs> volume;
  fs::path home = t.path() / "vol" / "home";
};

using Sizes = std::vector<std::pair<std::string, std::uint64_t>>;

Sizes sizes_of(const Json& items, const std::string& category = "") {
  Sizes out;
  for (const auto& i : items)
    if (category.empty() || i["category"] == category) out.emplace_back(i["name"], i["size_bytes"]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SubvolumeHome, TheScanAndTheDrillDownCountSubvolumes) {
  Json scan = run("scan_storage");
  ASSERT_TRUE(scan["ok"].get<bool>()) << scan.dump();
  EXPECT_EQ(sizes_of(scan["value"]["items"], "Downloads"), (Sizes{{"sv", 3 * MiB}, {"sv-snap", 3 * MiB}}));
  EXPECT_EQ(sizes_of(scan["value"]["items"], "Documents"), (Sizes{{"proj", kProject}}));

  Json downloads = run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
  ASSERT_TRUE(downloads["ok"].get<bool>()) << downloads.dump();
  EXPECT_EQ(sizes_of(downloads["value"]), (Sizes{{"sv", 3 * MiB}, {"sv-snap", 3 * MiB}}));
  Json documents = run("get_item_children", Json{{"path", (home / "Documents").string()}}.dump());
  ASSERT_TRUE(documents["ok"].get<bool>()) << documents.dump();
  EXPECT_EQ(sizes_of(documents["value"]), (Sizes{{"proj", kProject}}));
  Json project = run("get_item_children", Json{{"path", (home / "Documents" / "proj").string()}}.dump());
  ASSERT_TRUE(project["ok"].get<bool>()) << project.dump();
  EXPECT_EQ(sizes_of(project["value"]), (Sizes{{"data", 2 * MiB + 10}, {"own.bin", kOwn}}));
}

// On the same volume: moved by a rename, measured whole, and deleted for
// good whole, one entry at a time and all at once.
TEST_F(SubvolumeHome, OnTheSameVolumeItemsMoveAndGoForGood) {
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  Json moved = move(home / "Documents" / "proj");
  ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
  EXPECT_EQ(moved["value"]["size_bytes"], kProject);
  const fs::path entry = moved["value"]["vault_path"].get<std::string>();
  expect_project_whole(entry);
  Json deleted = run("vault_delete_permanently", Json{{"id", moved["value"]["id"]}}.dump());
  ASSERT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));

  // A subvolume directly in a scan location moves by a rename, and back.
  Json sv = move(home / "Downloads" / "sv");
  ASSERT_TRUE(sv["ok"].get<bool>()) << sv.dump();
  EXPECT_EQ(sv["value"]["size_bytes"], 3 * MiB);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Downloads" / "sv")));
  Json restored = run("vault_restore", Json{{"id", sv["value"]["id"]}}.dump());
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  EXPECT_TRUE(read_all(home / "Downloads" / "sv" / "big.bin") == std::string(3 * MiB, 's'));

  // A file and a folder inside a snapshot cannot be renamed out of it (the
  // system answers as across volumes): they are copied and then removed.
  write_file(home / "Downloads" / "sv-snap" / "folder" / "f.bin", std::string(MiB, 'f'));
  for (const fs::path& inside : {home / "Downloads" / "sv-snap" / "big.bin", home / "Downloads" / "sv-snap" / "folder"}) {
    Json out = move(inside);
    ASSERT_TRUE(out["ok"].get<bool>()) << out.dump();
    EXPECT_EQ(out["value"]["size_bytes"], inside.filename() == "big.bin" ? 3 * MiB : MiB);
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside)));
    Json back = run("vault_restore", Json{{"id", out["value"]["id"]}}.dump());
    ASSERT_TRUE(back["ok"].get<bool>()) << back.dump();
  }
  EXPECT_TRUE(read_all(home / "Downloads" / "sv-snap" / "big.bin") == std::string(3 * MiB, 's'));
  EXPECT_TRUE(read_all(home / "Downloads" / "sv-snap" / "folder" / "f.bin") == std::string(MiB, 'f'));

  make_project(home / "Documents" / "proj");
  Json again = move(home / "Documents" / "proj");
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  Json snap = move(home / "Downloads" / "sv-snap");
  ASSERT_TRUE(snap["ok"].get<bool>()) << snap.dump();
  Json purged = run("vault_purge_all");
  ASSERT_TRUE(purged["ok"].get<bool>()) << purged.dump();
  EXPECT_EQ(run("vault_list")["value"].size(), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(again["value"]["vault_path"].get<std::string>())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(snap["value"]["vault_path"].get<std::string>())));
}

// A project holding a read-only snapshot of its subvolume (as backup tools
// keep them beside what they back up) moves by a rename; deleting it for
// good takes the snapshot too, one entry at a time and all at once, rather
// than stop half-way with the rest of the item gone and its record kept.
TEST_F(SubvolumeHome, AReadOnlySnapshotInAnItemGoesForGoodWithIt) {
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  for (const std::string command : {"vault_delete_permanently", "vault_purge_all"}) {
    if (!fs::exists(home / "Documents" / "proj")) make_project(home / "Documents" / "proj");
    ASSERT_TRUE(volume->snapshot(home / "Documents" / "proj" / "data", home / "Documents" / "proj" / "data-ro", true));
    ASSERT_NE(::unlink((home / "Documents" / "proj" / "data-ro" / "inner.bin").c_str()), 0) << "not read-only";
    Json moved = move(home / "Documents" / "proj");
    ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
    EXPECT_EQ(moved["value"]["size_bytes"], kProject + 2 * MiB + 10);
    const fs::path entry = moved["value"]["vault_path"].get<std::string>();
    Json gone = command == "vault_purge_all" ? run(command)
                                             : run(command, Json{{"id", moved["value"]["id"]}}.dump());
    ASSERT_TRUE(gone["ok"].get<bool>()) << command << ": " << gone.dump();
    EXPECT_GT(gone["value"].get<std::uint64_t>(), kProject) << command;
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << command;
    EXPECT_EQ(run("vault_list")["value"].size(), 0u) << command;
  }
}

// What a snapshot or a cloned copy holds is shared with its source: deleting
// it for good frees almost nothing, and the answer says so rather than claim
// the space its files name.
TEST_F(SubvolumeHome, DeletingWhatSharesItsDataFreesOnlyWhatWasItsOwn) {
  const fs::path clones = home / "Documents" / "clones";
  fs::create_directories(clones);
  {
    const int from = ::open((home / "Downloads" / "sv" / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open((clones / "copy.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(::ioctl(to, FICLONE, from), 0) << "cannot clone a file on btrfs";
    ::close(from);
    ::close(to);
  }
  ::sync();
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  for (const fs::path& item : {home / "Downloads" / "sv-snap", clones}) {
    Json moved = move(item);
    ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
    EXPECT_EQ(moved["value"]["size_bytes"], 3 * MiB) << item;
    Json gone = run("vault_delete_permanently", Json{{"id", moved["value"]["id"]}}.dump());
    ASSERT_TRUE(gone["ok"].get<bool>()) << gone.dump();
    EXPECT_LT(gone["value"].get<std::uint64_t>(), MiB) << item << ": its data is still the source's";
  }
  // The source, now the only holder of its data, frees it all.
  Json moved = move(home / "Downloads" / "sv");
  ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
  Json gone = run("vault_delete_permanently", Json{{"id", moved["value"]["id"]}}.dump());
  ASSERT_TRUE(gone["ok"].get<bool>()) << gone.dump();
  EXPECT_GE(gone["value"].get<std::uint64_t>(), 3 * MiB);
}

// Across volumes: the vault and the archive on a tmpfs of their own. The
// subvolume is copied as the folder it is, and only a real mount inside an
// item is refused.
TEST_F(SubvolumeHome, AcrossVolumesItemsAreCopiedWhole) {
  testing::ScopedTmpfs data(home / ".quorvane", 64);
  if (!data.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << data.error();
  testing::ScopedTmpfs archive(t.path() / "archive", 64);
  if (!archive.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << archive.error();

  const std::string archive_args =
      Json{{"sourcePath", (home / "Documents" / "proj").string()}, {"destinationDir", (t.path() / "archive").string()}}
          .dump();
  EXPECT_EQ(run("archive_project", archive_args),
            (Json{{"ok", true}, {"value", (t.path() / "archive" / "proj").string()}}));
  expect_project_whole(t.path() / "archive" / "proj");

  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  Json moved = move(home / "Documents" / "proj");
  ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
  EXPECT_EQ(moved["value"]["size_bytes"], kProject);
  expect_project_whole(moved["value"]["vault_path"].get<std::string>());
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Documents" / "proj")));
  Json restored = run("vault_restore", Json{{"id", moved["value"]["id"]}}.dump());
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  expect_project_whole(home / "Documents" / "proj");

  // A real mount inside the item is still another file system's.
  testing::ScopedTmpfs inner(home / "Documents" / "proj" / "data" / "mnt", 8);
  if (!inner.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << inner.error();
  Json refused = move(home / "Documents" / "proj");
  ASSERT_FALSE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find((home / "Documents" / "proj" / "data" / "mnt").string()),
            std::string::npos)
      << refused.dump();
  expect_project_whole(home / "Documents" / "proj");
}

}  // namespace
}  // namespace quorvane
