// The scan commands end to end, through quorvane-invoke and the command
// table, on a fixture home with fake Windows tools and a real git.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/json.h"
#include "platform/process.h"
#include "scan_test_support.h"

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::testing::invoke;
using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

void git(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> full{"-C", repo.string(), "-c", "user.email=t@example.org", "-c", "user.name=t"};
  full.insert(full.end(), args.begin(), args.end());
  platform::RunOptions o;
  o.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  ASSERT_EQ(platform::run_program("git", full, o).exit_code, 0) << args[0];
}

void make_repo(const fs::path& repo, std::uint64_t source_bytes) {
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  write_file(repo / "README.md", "hello\n");
  git(repo, {"add", "README.md"});
  git(repo, {"commit", "-q", "-m", "first"});
  make_sparse_file(repo / "assets" / "data.bin", source_bytes);
  write_file(repo / ".gitignore", "assets/\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore assets"});
}

// Ages a folder and everything in it: a folder is as young as what it holds.
void age_tree(const fs::path& root, double days) {
  for (const auto& e : fs::recursive_directory_iterator(root)) set_age_days(e.path(), days, days);
  set_age_days(root, days, days);
}

class ScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
    quorvane::testing::write_fake_program(bin, "wmic", "Node,FreeSpace,Size\r\r\nPC1,250000000000,1000000000000\r\r\n");
    quorvane::testing::write_fake_program(bin, "tasklist", "\r\nImage Name   PID\r\n  Explorer.EXE  1234 Console  \r\n");
    quorvane::testing::write_stopped_docker(bin);

    make_sparse_file(home / "AppData" / "Local" / "npm-cache" / "_cacache" / "content-v2" / "blob", 7 * MiB);
    make_sparse_file(home / ".cargo" / "registry" / "cache" / "serde.crate", 4 * MiB);
    make_sparse_file(home / "Documents" / "node_modules" / "left-pad" / "index.js", 12 * MiB);
    write_file(home / "Documents" / "package-lock.json",
               R"({"lockfileVersion":3,"packages":{"":{},"node_modules/left-pad":{"version":"1.3.0"}}})");  // the project that rebuilds it
    make_repo(home / "Documents" / "webapp", 2 * MiB);
    write_file(home / "Documents" / "webapp" / "README.md", "hello, changed\n");  // uncommitted
    make_repo(home / "Documents" / "oldsite", 3 * MiB);
    for (int i = 0; i < 5; ++i) make_sparse_file(home / "Documents" / ("taxes-" + std::to_string(2015 + i)) / "scan.pdf", (5 + i) * MiB);
    make_sparse_file(home / "Downloads" / "setup-old.dmg", 300 * MiB);
    make_sparse_file(home / "Downloads" / "recent.pdf", 2 * MiB);
    for (int i = 0; i < 30; ++i) write_file(home / "Downloads" / ("shot" + std::to_string(i) + ".png"), std::string(200000, 'p'));
    for (int i = 0; i < 8; ++i) make_sparse_file(home / "Downloads" / ("plugin" + std::to_string(i) + ".zip"), 900000);
    make_sparse_file(home / "Downloads" / ".hidden-installer.exe", 50 * MiB);  // dot names are skipped here

    // Ages last: the setup above touched the folders.
    age_tree(home / "Documents" / "oldsite", 400);
    for (int i = 0; i < 5; ++i) age_tree(home / "Documents" / ("taxes-" + std::to_string(2015 + i)), 800);
    age_tree(home / "Documents" / "webapp", 500);
    set_age_days(home / "Downloads" / "setup-old.dmg", 200, 120);
    set_age_days(home / "Downloads" / "recent.pdf", 3, 3);
  }

  Json run(const std::string& command, const std::string& args = "") {
    auto r = invoke(command, args, env());
    EXPECT_FALSE(r.lines.empty());
    last_lines = r.lines;
    return Json::parse(r.reply());
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
  }
  static const Json* find(const Json& items, const std::string& name) {
    for (const auto& i : items)
      if (i["name"] == name) return &i;
    return nullptr;
  }

  TempDir t;
  fs::path home = t.path() / "home";
  fs::path bin = t.path() / "bin";
  std::vector<std::string> last_lines;
};

TEST_F(ScanCommands, ScanStorageOnAFixtureHome) {
  Json reply = run("scan_storage");
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  const Json& r = reply["value"];
  EXPECT_EQ(r["total_bytes"], 1000000000000u);
  EXPECT_EQ(r["used_bytes"], 750000000000u);
  EXPECT_EQ(r["free_bytes"], 250000000000u);
  const Json& items = r["items"];

  struct Want {
    const char* name;
    const char* category;
    const char* safety;
    int score;
    std::uint64_t size;
  } wants[] = {
      {"_cacache", "Developer", "Safe", 10, 7 * MiB},
      {"node_modules", "Documents", "Safe", 10, 12 * MiB},
      {"webapp", "Documents", "Review", 2, 0},
      {"oldsite", "Documents", "Archive", 7, 0},
      {"taxes-2015", "Documents", "Archive", 6, 5 * MiB},
      {"setup-old.dmg", "Downloads", "Safe", 9, 300 * MiB},
      {"recent.pdf", "Downloads", "Review", 4, 2 * MiB},
      {"Screenshots & Images (30 .png files)", "Downloads", "Review", 6, 6000000},
      {"Archives & Installers (8 .zip files)", "Downloads", "Safe", 8, 7200000},
  };
  for (const auto& w : wants) {
    const Json* item = find(items, w.name);
    ASSERT_NE(item, nullptr) << w.name;
    EXPECT_EQ((*item)["category"], w.category) << w.name;
    EXPECT_EQ((*item)["safety"], w.safety) << w.name;
    EXPECT_EQ((*item)["safety_score"], w.score) << w.name;
    if (w.size) {
      EXPECT_EQ((*item)["size_bytes"], w.size) << w.name;
    }
    EXPECT_EQ(item->size(), 29u) << w.name;
  }
  EXPECT_EQ((*find(items, "webapp"))["verdict"], "\U0001F6AB NO \u2014 Has uncommitted code changes");
  EXPECT_EQ((*find(items, "oldsite"))["largest_files"][0], "data.bin \u2014 3 MB");
  EXPECT_EQ((*find(items, "setup-old.dmg"))["last_accessed_days"], 120);
  EXPECT_EQ(find(items, ".hidden-installer.exe"), nullptr);

  // Sums by level, and items largest first.
  std::uint64_t sums[3] = {0, 0, 0};
  int archives = 0;
  for (const auto& i : items) {
    if (i["safety"] == "Safe") sums[0] += i["size_bytes"].get<std::uint64_t>();
    if (i["safety"] == "Review") sums[1] += i["size_bytes"].get<std::uint64_t>();
    if (i["safety"] == "Archive") sums[2] += i["size_bytes"].get<std::uint64_t>(), ++archives;
  }
  EXPECT_EQ(r["safe_recovery_bytes"], sums[0]);
  EXPECT_EQ(r["review_recovery_bytes"], sums[1]);
  EXPECT_EQ(r["archive_recovery_bytes"], sums[2]);
  EXPECT_GE(sums[0], (7 + 12 + 300) * MiB + 7200000);
  for (size_t i = 1; i < items.size(); ++i) EXPECT_GE(items[i - 1]["size_bytes"], items[i]["size_bytes"]);
  EXPECT_EQ(items[0]["name"], "setup-old.dmg");

  // Categories: largest first, every item once, in scan order inside.
  std::uint64_t in_groups = 0;
  for (const auto& g : r["categories"]) in_groups += g["items"].size();
  EXPECT_EQ(in_groups, items.size());
  EXPECT_EQ(r["categories"][0]["name"], "Downloads");

  // Six archive items: the third factor, and 100 - 10.
  EXPECT_EQ(archives, 6);
  EXPECT_EQ(r["health_score"], 90);
  EXPECT_EQ(r["health_grade"], "A");
  EXPECT_EQ(r["health_factors"], Json::parse(R"(["✓ Healthy free space level","✓ Minimal cleanable data","6 items should be archived"])"));
}

TEST_F(ScanCommands, ProgressScanSendsItsEventsBeforeTheReply) {
  // The fixture's ages leave git's index behind the files: the first status
  // reads them afresh, and the files then read as just used. Only scans after
  // that one see the same home.
  run("scan_storage");
  Json plain = run("scan_storage");
  Json reply = run("scan_storage_with_progress", R"({"app":"ignored"})");
  ASSERT_TRUE(reply["ok"].get<bool>());
  ASSERT_EQ(last_lines.size(), 22u);
  std::vector<std::string> messages;
  for (size_t i = 0; i < 21; ++i) {
    Json e = Json::parse(last_lines[i]);
    EXPECT_EQ(e["event"], "scan-progress");
    messages.push_back(e["payload"].get<std::string>());
  }
  EXPECT_EQ(messages.front(), "Checking system state...");
  EXPECT_EQ(messages[1], "Scanning System Data... (1/18)");
  EXPECT_EQ(messages[10], "Scanning Docker... (10/18)");
  EXPECT_EQ(messages[18], "Scanning Trash... (18/18)");
  EXPECT_EQ(messages[19], "Calculating results...");
  EXPECT_EQ(messages[20], "Done! Scanned in " + std::to_string(reply["value"]["scan_duration_ms"].get<std::uint64_t>()) + "ms");
  // Same answer as the parallel driver, the duration aside.
  plain["value"].erase("scan_duration_ms");
  reply["value"].erase("scan_duration_ms");
  EXPECT_EQ(plain, reply);
}

TEST_F(ScanCommands, DrillDownAndLargeFiles) {
  Json children = run("get_item_children", Json{{"path", (home / "Documents").string()}}.dump());
  ASSERT_TRUE(children["ok"].get<bool>()) << children.dump();
  const Json& list = children["value"];
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0]["name"], "node_modules");
  EXPECT_EQ(list[0]["category"], "Drill-down");
  EXPECT_EQ(list[0]["subcategory"], (home / "Documents").string());
  EXPECT_EQ(list[0]["safety"], "Safe");
  EXPECT_EQ(list[0]["file_count"], 0);
  EXPECT_EQ(list[0]["last_accessed_days"], nullptr);
  // Children keep their place and are asked of git as scanned items are: the
  // edited repository reads as its scanned item does, and a committed old one
  // is judged as the personal folders judge it, under the category it is
  // listed by.
  EXPECT_EQ((*find(list, "webapp"))["verdict"], "\U0001F6AB NO \u2014 Has uncommitted code changes");
  EXPECT_EQ((*find(list, "oldsite"))["verdict"], "\U0001F4E6 ARCHIVE \u2014 Move to external drive");
  EXPECT_EQ((*find(list, "oldsite"))["category"], "Drill-down");

  EXPECT_EQ(run("get_item_children", R"({"path":"/no/such/folder"})"),
            Json::parse(R"({"ok":false,"error":"Path does not exist"})"));
  Json file = run("get_item_children", Json{{"path", (home / "Downloads" / "recent.pdf").string()}}.dump());
  EXPECT_EQ(file["error"], "Cannot read directory: Not a directory");
  EXPECT_EQ(run("get_item_children", "{}")["error"],
            "invalid args `path` for command `get_item_children`: command get_item_children missing required key path");

  Json large = run("find_large_files", R"({"minSizeMb":10})");
  ASSERT_TRUE(large["ok"].get<bool>());
  // Downloads' hidden installer counts here: this search has no dot-name rule.
  ASSERT_EQ(large["value"].size(), 3u);
  EXPECT_EQ(large["value"][0]["name"], "setup-old.dmg");
  EXPECT_EQ(large["value"][0]["file_type"], "Archive/Installer");
  EXPECT_EQ(large["value"][0]["last_accessed_days"], 120);
  EXPECT_EQ(large["value"][1]["name"], ".hidden-installer.exe");
  EXPECT_EQ(large["value"][2]["name"], "index.js");
  EXPECT_EQ(run("find_large_files", R"({"minSizeMb":18446744073709551615})")["value"], Json::array());
}

}  // namespace
