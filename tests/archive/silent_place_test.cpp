// A project or a destination on a share that stopped answering: the archive
// refuses within the bound and names the share, never waits on it, and
// nothing is copied. Run in a child with a time limit, so that a command
// that waits fails the test.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/json.h"
#include "platform/reach.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::archive::test {
namespace {

// Long enough for a command that waits on the bound a few times over;
// one that waits on the share fails the test instead of holding it.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(5 * quorvane::platform::kPlaceAnswerBound);

struct ArchiveCase {
  const char* what;
  const char* mount;        // where the share is mounted, from the test's folder
  const char* source;       // the project, from the test's folder
  const char* destination;  // from the test's folder
  bool into;                // the refusal names the destination
};

constexpr ArchiveCase kArchiveCases[] = {
    {"the destination is the share", "volume", "home/Projects/app", "volume", true},
    {"the destination lies below the share", "volume", "home/Projects/app", "volume/backups/2026", true},
    {"the project is the share", "home/Projects/nas", "home/Projects/nas", "volume", false},
    {"the project lies on the share", "home/Projects/nas", "home/Projects/nas/app", "volume", false},
};

TEST(SilentPlaces, AProjectOrDestinationOnAShareThatStoppedIsRefusedAndNamed) {
  for (const ArchiveCase& c : kArchiveCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    testing::write_file(home / "Projects" / "app" / "main.c", "int main() {}\n");
    fs::create_directories(tmp.path() / "volume");
    const std::map<std::string, std::string> env{{"HOME", home.string()}};
    testing::StalledMount share(tmp.path() / "shared", tmp.path() / c.mount);
    if (!share.stalled()) GTEST_SKIP() << share.reason();
    const fs::path source = tmp.path() / c.source;
    const fs::path destination = tmp.path() / c.destination;
    const auto started = std::chrono::steady_clock::now();
    auto a = testing::answer_within(kLimit, "archive_project",
                                    Json{{"sourcePath", source.string()}, {"destinationDir", destination.string()}}.dump(),
                                    env);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!a.answered) {
      ADD_FAILURE() << "no answer within the limit";
      continue;
    }
    EXPECT_LT(took, 3 * platform::kPlaceAnswerBound);
    const std::string silent = (tmp.path() / c.mount).string() +
                               " does not answer (the file system it lies on stopped responding)";
    const std::string expected = c.into ? "Refusing to archive into " + destination.string() + ": " + silent
                                        : "Refusing to archive " + source.string() + ": " + silent;
    EXPECT_EQ(Json::parse(a.reply, nullptr, false), (Json{{"ok", false}, {"error", expected}}));
    EXPECT_EQ(testing::tree_snapshot(home / "Projects" / "app").size(), 1u);
  }
}

}  // namespace
}  // namespace quorvane::archive::test
