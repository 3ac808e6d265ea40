/*
 * Checks the small helpers the classifier builds its facts from. They turn bundle-style names into
 * readable app names and running-process keys, match text over task lines regardless of case, take
 * an entry's last path component, give its access age in whole days, and report whether it holds a
 * .git of its own. EntryFacts gives each test a temporary folder and clears any pinned clock
 * afterwards, so one test's time never reaches the next.
 */
#include <gtest/gtest.h>

#include "platform/time.h"
#include "scanner/classify.h"
#include "support/test_support.h"

namespace quorvane::scanner {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::set_age_days;
using quorvane::testing::write_file;

TEST(FriendlyAppName, Cases) {
  // Leading com. or org. and trailing .app or .savedState go only when text remains. Underscores
  // and dashes become spaces, and the first character takes its full upper-case form.
  const std::pair<const char*, const char*> cases[] = {
      {"com.example.editor", "Editor"},
      {"org.sample.viewer", "Viewer"},
      {"com.example.éditeur", "Éditeur"},
      {"com.example.ßtool", "SStool"},  // full upper-casing of the first character
      {"io.", "io."},
      {"my_tool-data", "my tool data"},
      {"Notes.app", "Notes"},
      {".app", ".app"},
      {"Com.Example.Editor", "Com.Example.Editor"},  // prefixes are case-sensitive
      {"com.", "com."},
      {"Window.savedState", "Window"},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(friendly_app_name(name), expected) << name;
}

TEST(RunningAppKey, Cases) {
  EXPECT_EQ(running_app_key("com.example.app"), "example app");
  EXPECT_EQ(running_app_key("zoom"), "zoom");
  EXPECT_EQ(running_app_key("com."), "");
  // Repeated leading prefixes all go, so com.com.x keeps only x.
  EXPECT_EQ(running_app_key("com.com.x"), "x");
}

TEST(AnyLineContains, Cases) {
  EXPECT_FALSE(any_line_contains({}, "xcode"));
  EXPECT_FALSE(any_line_contains({}, ""));
  EXPECT_TRUE(any_line_contains({"explorer.exe 1", "xcode.exe 2"}, "XCode"));
  // An empty needle matches any line present, but an empty list never matches.
  EXPECT_TRUE(any_line_contains({""}, ""));
  EXPECT_FALSE(any_line_contains({"explorer.exe"}, "zoom"));
}

TEST(EntryName, LastComponent) {
  EXPECT_EQ(entry_name("/home/demo/Downloads/a.zip"), "a.zip");
  EXPECT_EQ(entry_name("/home/demo/Downloads/"), "Downloads");
  // A trailing separator is ignored, while .. and the root give no name.
  EXPECT_EQ(entry_name("/home/demo/.."), "");
  EXPECT_EQ(entry_name("/"), "");
  EXPECT_EQ(entry_name(fs::path("/tmp/bad\xff")), "bad\xEF\xBF\xBD");
}

class EntryFacts : public ::testing::Test {
 protected:
  TempDir tmp;
  void TearDown() override { platform::set_test_now(std::nullopt); }
};

TEST_F(EntryFacts, AgeFromAccessTime) {
  const fs::path f = tmp.path() / "old.bin";
  write_file(f, "x");
  set_age_days(f, 10, 200.5);
  // An access age of 200.5 days reads as 200, because partial days drop.
  EXPECT_EQ(age_in_days(f), 200u);
  EXPECT_EQ(age_in_days(tmp.path() / "missing"), std::nullopt);
  // An access time after now gives no age.
  platform::set_test_now(platform::now() - std::chrono::hours(24 * 300));
  // Moving now back 300 days puts the access time in the future.
  EXPECT_EQ(age_in_days(f), std::nullopt);
}

TEST_F(EntryFacts, GitProbeAcceptsFileOrFolder) {
  const fs::path repo = tmp.path() / "repo";
  const fs::path worktree = tmp.path() / "worktree";
  fs::create_directories(repo / ".git");
  write_file(worktree / ".git", "gitdir: elsewhere\n");
  EXPECT_TRUE(has_git_dir(repo));
  EXPECT_TRUE(has_git_dir(worktree));
  EXPECT_FALSE(has_git_dir(tmp.path()));
  // Only the entry's own .git counts; a path below a repository does not.
  EXPECT_FALSE(has_git_dir(repo / "file.txt"));
}

TEST_F(EntryFacts, ReadEntryInfo) {
  const fs::path dir = tmp.path() / "Project";
  write_file(dir / "main.c", "int main;\n");
  fs::create_directories(dir / ".git");
  // The times are set after the contents are written, since creating entries inside the folder
  // moves its times.
  set_age_days(dir, 400, 400);
  const EntryInfo info = read_entry_info(dir);
  EXPECT_EQ(info.path, dir.string());
  EXPECT_EQ(info.name, "Project");
  EXPECT_EQ(info.access_age_days, 400u);
  EXPECT_TRUE(info.has_git_dir);
}

}  // namespace
}  // namespace quorvane::scanner
