// A home on an overlay file system whose layers lie on two devices: the
// kernel gives each file its layer's device and each folder the overlay's,
// yet nothing is mounted anywhere in the home. Every command that walks,
// moves or copies takes the home for the one file system it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/walk.h"
#include "scanner/scan_test_support.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;

class OverlayHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!overlay.layers()) GTEST_SKIP() << "cannot mount the layers (needs root): " << overlay.error();
    const fs::path h = overlay.lower() / "home";
    write_file(h / "Documents" / "b.bin", std::string(3 * MiB, 'b'));
    write_file(h / "Downloads" / "b copy.bin", std::string(3 * MiB, 'b'));
    write_file(h / "Downloads" / "file.bin", std::string(4 * MiB, 'f'));
    write_file(h / "Downloads" / "item" / "a.bin", std::string(2 * MiB, 'a'));
    write_file(h / "Downloads" / "item" / "sub" / "x.txt", "x");
    write_file(h / "Desktop" / "d.bin", std::string(5 * MiB, 'd'));
    write_file(h / "Projects" / "webapp" / "package.json", R"({"name":"webapp"})");
    write_file(h / "Projects" / "webapp" / "src" / "index.js", "console.log(1);\n");
    fs::create_directories(overlay.lower() / "Archive");
    if (!overlay.mount()) GTEST_SKIP() << "cannot mount an overlay: " << overlay.error();
    // What the fault needs: a file whose device is not its folder's.
    struct stat file{}, folder{};
    ASSERT_EQ(::stat((home / "Documents" / "b.bin").c_str(), &file), 0);
    ASSERT_EQ(::stat((home / "Documents").c_str(), &folder), 0);
    if (file.st_dev == folder.st_dev) GTEST_SKIP() << "this kernel gives an overlay's files the overlay's device";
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

  testing::TempDir t;
  testing::FakeTools tools{t.path() / "bin"};
  testing::ScopedOverlay overlay{t.path() / "overlay", 64};
  fs::path home = overlay.dir() / "home";
};

using Sizes = std::vector<std::pair<std::string, std::uint64_t>>;

TEST_F(OverlayHome, TheWalksCountEveryFile) {
  Json scan = run("scan_storage");
  ASSERT_TRUE(scan["ok"].get<bool>()) << scan.dump();
  Sizes items;
  for (const auto& i : scan["value"]["items"])
    if (i["category"] == "Documents" || i["category"] == "Downloads") items.emplace_back(i["name"], i["size_bytes"]);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (Sizes{{"b copy.bin", 3 * MiB}, {"b.bin", 3 * MiB}, {"file.bin", 4 * MiB}, {"item", 2 * MiB + 1}}));

  Json large = run("find_large_files", R"({"minSizeMb":1})");
  ASSERT_TRUE(large["ok"].get<bool>()) << large.dump();
  Sizes found;
  for (const auto& f : large["value"]) found.emplace_back(f["name"], f["size_bytes"]);
  EXPECT_EQ(found, (Sizes{{"d.bin", 5 * MiB}, {"file.bin", 4 * MiB}, {"b.bin", 3 * MiB}, {"b copy.bin", 3 * MiB},
                          {"a.bin", 2 * MiB}}));

  Json children = run("get_item_children", Json{{"path", (home / "Downloads").string()}}.dump());
  ASSERT_TRUE(children["ok"].get<bool>()) << children.dump();
  Sizes listed;
  for (const auto& c : children["value"]) listed.emplace_back(c["name"], c["size_bytes"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Sizes{{"b copy.bin", 3 * MiB}, {"file.bin", 4 * MiB}, {"item", 2 * MiB + 1}}));

  Json copies = run("detect_duplicates");
  ASSERT_TRUE(copies["ok"].get<bool>()) << copies.dump();
  ASSERT_EQ(copies["value"].size(), 1u) << copies.dump();
  EXPECT_EQ(copies["value"][0]["paths"], (Json{(home / "Documents" / "b.bin").string(),
                                                (home / "Downloads" / "b copy.bin").string()}));
}

TEST_F(OverlayHome, AFolderAndAFileMoveIntoTheVault) {
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  auto move_args = [](const fs::path& p) {
    return Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump();
  };
  Json folder = run("vault_move", move_args(home / "Downloads" / "item"));
  ASSERT_TRUE(folder["ok"].get<bool>()) << folder.dump();
  const fs::path entry = folder["value"]["vault_path"].get<std::string>();
  EXPECT_EQ(read_all(entry / "a.bin"), std::string(2 * MiB, 'a'));
  EXPECT_EQ(read_all(entry / "sub" / "x.txt"), "x");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Downloads" / "item")));

  Json file = run("vault_move", move_args(home / "Downloads" / "file.bin"));
  ASSERT_TRUE(file["ok"].get<bool>()) << file.dump();
  EXPECT_EQ(read_all(file["value"]["vault_path"].get<std::string>()), std::string(4 * MiB, 'f'));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Downloads" / "file.bin")));
  EXPECT_EQ(run("vault_list")["value"].size(), 2u);
}

// The archive is checked and named on the overlay, and whatever way it ends
// its hidden folder is gone: a source that is no folder fails after the
// hidden folder was made.
TEST_F(OverlayHome, AProjectIsArchivedOntoTheOverlayAndNothingHiddenStays) {
  const fs::path archive = overlay.dir() / "Archive";
  auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(archive))
      if (e.path().filename().native().rfind(".quorvane-archive-", 0) == 0) names.push_back(e.path().filename());
    return names;
  };
  const std::string not_a_folder =
      Json{{"sourcePath", (home / "Documents" / "b.bin").string()}, {"destinationDir", archive.string()}}.dump();
  EXPECT_EQ(run("archive_project", not_a_folder), (Json{{"ok", false}, {"error", "readdir failed: Not a directory"}}));
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  const std::string args =
      Json{{"sourcePath", (home / "Projects" / "webapp").string()}, {"destinationDir", archive.string()}}.dump();
  EXPECT_EQ(run("archive_project", args), (Json{{"ok", true}, {"value", (archive / "webapp").string()}}));
  EXPECT_EQ(read_all(archive / "webapp" / "package.json"), R"({"name":"webapp"})");
  EXPECT_EQ(read_all(archive / "webapp" / "src" / "index.js"), "console.log(1);\n");
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  // From a disk of its own onto the overlay: the copy is checked there.
  const fs::path outside = t.path() / "tool";
  write_file(outside / "go.mod", "module tool\n");
  write_file(outside / "cmd" / "main.go", std::string(200'000, 'g'));
  const std::string from_outside =
      Json{{"sourcePath", outside.string()}, {"destinationDir", archive.string()}}.dump();
  EXPECT_EQ(run("archive_project", from_outside), (Json{{"ok", true}, {"value", (archive / "tool").string()}}));
  EXPECT_EQ(read_all(archive / "tool" / "cmd" / "main.go"), std::string(200'000, 'g'));
  EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// Where an entry lies is a question of mounts; only where the system names
// no mount does a device tell a file system apart, and then only between two
// folders. A folder of another device on the same mount is a btrfs
// subvolume: part of the file system that holds it.
TEST(SameMount, ADeviceCountsOnlyBetweenFolders) {
  using platform::EntryType;
  auto entry = [](EntryType type, dev_t dev, std::uint64_t mount) {
    platform::Metadata m;
    m.type = type;
    m.dev = dev;
    m.mount_id = mount;
    return m;
  };
  struct Case {
    platform::Metadata a, b;
    bool same;
  } cases[] = {
      {entry(EntryType::File, 44, 7), entry(EntryType::Dir, 42, 7), true},
      {entry(EntryType::Symlink, 43, 7), entry(EntryType::Dir, 42, 7), true},
      {entry(EntryType::File, 44, 0), entry(EntryType::Dir, 42, 0), true},
      {entry(EntryType::File, 42, 8), entry(EntryType::Dir, 42, 7), false},
      {entry(EntryType::Dir, 42, 8), entry(EntryType::Dir, 42, 7), false},
      {entry(EntryType::Dir, 45, 7), entry(EntryType::Dir, 42, 7), true},
      {entry(EntryType::Dir, 45, 7), entry(EntryType::Dir, 42, 0), false},
      {entry(EntryType::Dir, 45, 0), entry(EntryType::Dir, 42, 0), false},
      {entry(EntryType::Dir, 42, 7), entry(EntryType::Dir, 42, 7), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::same_mount(c.a, c.b), c.same) << c.a.dev << "/" << c.a.mount_id << " " << c.b.dev;
    EXPECT_EQ(platform::same_mount(c.b, c.a), c.same) << c.a.dev << "/" << c.a.mount_id << " " << c.b.dev;
  }
}

}  // namespace
}  // namespace quorvane
