// Every command that takes a path reads it whole: the system calls would stop
// at a NUL character and act on a shorter path, so a path holding one names
// nothing, and each command answers its own text for a missing path.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/test_support.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Lists every entry below dir, recursively and relative to it, sorted so that two snapshots
// compare equal whatever order the iterator visits.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PathArguments, APathHoldingANulCharacterDoesNotExistForEveryCommand) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path folder = home / "Downloads" / "X";
  write_file(folder / "inside.txt", "inside");
  write_file(home / "Projects" / "app" / "main.c", "int main;");
  fs::create_directories(tmp.path() / "volume");
  const std::map<std::string, std::string> env{{"HOME", home.string()}};
  // Built with a count because a string literal would end at the NUL.
  const std::string nul(1, '\0');
  // The path before the NUL is folder, which exists, so a command that cut the path there would
  // find something.
  const std::string missing_child = folder.string() + nul + "/nothing";
  const std::string project = (home / "Projects" / "app").string();
  const std::string volume = (tmp.path() / "volume").string();
  ASSERT_EQ(testing::invoke("init_vault", "", env).exit_code, 0);
  // Taken after init_vault, so what the vault creates is part of the snapshot and not counted as a
  // change.
  const auto before = names_in(tmp.path());

  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"get_item_children", {{"path", missing_child}}, "Path does not exist"},
      {"get_item_children", {{"path", folder.string() + nul}}, "Path does not exist"},
      {"vault_move",
       {{"path", missing_child}, {"retentionDays", 14}, {"category", "Downloads"}},
       "Source path does not exist: " + missing_child},
      {"archive_project",
       {{"sourcePath", project + nul + "/elsewhere"}, {"destinationDir", volume}},
       "Source project does not exist"},
      {"archive_project",
       {{"sourcePath", project}, {"destinationDir", volume + nul + "/elsewhere"}},
       "Destination directory does not exist"},
  };
  for (const auto& c : cases) {
    // The arguments travel as JSON text, in which JSON writes the NUL as an escape, so it reaches
    // the command inside the path string.
    auto r = testing::invoke(c.command, c.args.dump(), env);
    EXPECT_EQ(r.exit_code, 1) << c.command << " " << c.args.dump() << ": " << r.reply();
    Json expected{{"ok", false}, {"error", c.error}};
    EXPECT_EQ(r.reply(), expected.dump()) << c.command;
  }
  // Compared once after every case has run, so any file or folder that a command made, moved or
  // removed shows up here.
  EXPECT_EQ(names_in(tmp.path()), before) << "a command acted on the path before the NUL";
}

}  // namespace
}  // namespace quorvane::app
