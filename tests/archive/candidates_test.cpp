/*
 * Tests the archive candidate search over a temporary home folder, driving its clock through
 * platform::set_test_now so that ages, measured from kT0, are exact to the second. The
 * CandidatesTest fixture builds project folders with marker files and a sparse blob, all dated
 * kT0, then calls find_archive_candidates on the home folder. The tests cover which marker names
 * give which project type, the age and size limits and the status each age band earns, ordering,
 * hidden and future entries, followed links, a stalled share, the depth the age sample reads, and
 * out-of-range file times.
 */
#include "archive/candidates.h"

#include "archive/archive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>
#include <iostream>
#include <unistd.h>

#include "platform/time.h"
#include "platform/left_out.h"
#include "support/scoped_mount.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse_file;
using testing::write_file;

const platform::TimePoint kT0 = platform::from_unix_seconds(1'735'689'600);  // 2025-01-01T00:00:00Z

void set_mtime(const fs::path& p, platform::TimePoint t) {
  struct timespec times[2];
  // Both the access and the modification time take the same whole second; nanoseconds are zeroed
  // so ages stay exact multiples of a second.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(platform::unix_seconds(t));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // AT_SYMLINK_NOFOLLOW dates a link itself rather than its target; a failed ASSERT returns only
  // from this helper.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class CandidatesTest : public ::testing::Test {
 protected:
  // Clears the clock override so a later test does not inherit a fixed time.
  void TearDown() override { platform::set_test_now(std::nullopt); }

  // A project of `size` bytes whose files were all last modified at kT0.
  fs::path project(const std::string& root, const std::string& name, const std::vector<std::string>& markers,
                   std::uint64_t size = 60'000'000) {
    fs::path dir = home() / root / name;
    fs::create_directories(dir);
    for (const auto& m : markers) write_file(dir / m, "");
    // The blob is sparse, so a size such as 60,000,000 bytes takes little disk space.
    make_sparse_file(dir / "blob.bin", size);
    // Only files are dated; folders keep their creation time.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_directory()) set_mtime(e.path(), kT0);
    }
    return dir;
  }
  std::vector<ArchiveCandidate> find_at_age(std::int64_t age_seconds) {
    // With the clock at kT0 plus age_seconds, every file the fixture made is exactly that old.
    platform::set_test_now(kT0 + std::chrono::seconds(age_seconds));
    return find_archive_candidates(home());
  }
  const fs::path& home() const { return tmp_.path(); }

  testing::TempDir tmp_;
};

// Each marker is a whole, case-sensitive name, and the table's row order rather than the order of
// names decides: Cargo.toml with package.json gives Node.js, and "makefile" or "Package.json" give
// no type.
TEST(ProjectTypes, TheFirstMatchingRowWins) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> type;
  } cases[] = {
      {{"package.json"}, "Node.js"},
      {{"Cargo.toml", "package.json"}, "Node.js"},
      {{"src", "Cargo.toml"}, "Rust"},
      {{"requirements.txt"}, "Python"},
      {{"MyApp.xcworkspace"}, "Swift/Xcode"},
      {{"MyApp.xcodeproj", "go.mod"}, "Swift/Xcode"},
      {{"go.mod"}, "Go"},
      {{"build.gradle.kts"}, "Java/Kotlin"},
      {{"Gemfile"}, "Ruby"},
      {{"pubspec.yaml"}, "Flutter/Dart"},
      {{"Makefile"}, "C/C++"},
      {{"ProjectSettings"}, "Unity"},
      {{"makefile"}, std::nullopt},
      {{"Package.json"}, std::nullopt},
      {{".xcodeproj.bak"}, std::nullopt},
      {{}, std::nullopt},
  };
  // Printing the names identifies which case failed.
  for (const auto& c : cases) EXPECT_EQ(project_type_of(c.names), c.type) << ::testing::PrintToString(c.names);
}

TEST_F(CandidatesTest, AnOldLargeProjectIsAnsweredWithItsTypeAndStatus) {
  fs::path web = project("Projects", "webapp", {"package.json"});
  auto found = find_at_age(200 * 86400);
  ASSERT_EQ(found.size(), 1u);
  // The JSON fields appear in the order path, name, size_bytes, last_opened_days, project_type,
  // status, and 200 days falls in the Archive Recommended band.
  EXPECT_EQ(dump_compact(Json(found[0])), R"({"path":")" + web.string() +
                                              R"(","name":"webapp","size_bytes":60000000,"last_opened_days":200,)"
                                              R"("project_type":"Node.js","status":"Archive Recommended"})");
}

// Days are whole days rounded down: 15,638,399 s is 180.99 days, so 180 and Consider Archiving,
// while 15,638,400 s is 181 and Archive Recommended. 7,776,000 s (90 days) is the first candidate,
// and a size must exceed 50,000,000 bytes.
TEST_F(CandidatesTest, AgeAndSizeLimitsHoldToTheSecondAndTheByte) {
  struct Case {
    std::int64_t age;
    std::uint64_t size;
    const char* status;  // nullptr: not a candidate
    std::uint64_t days;
  } cases[] = {
      {7'775'999, 60'000'000, nullptr, 0},
      {7'776'000, 60'000'000, "Consider Archiving", 90},
      {15'638'399, 60'000'000, "Consider Archiving", 180},
      {15'638'400, 60'000'000, "Archive Recommended", 181},
      {31'622'399, 60'000'000, "Archive Recommended", 365},
      {31'622'400, 60'000'000, "Strong Archive Recommendation", 366},
      {200 * 86400, 50'000'000, nullptr, 0},
      {200 * 86400, 50'000'001, "Archive Recommended", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The Code root is emptied so each case finds only its own project.
    fs::remove_all(home() / "Code");
    project("Code", "p" + std::to_string(n++), {"go.mod"}, c.size);
    auto found = find_at_age(c.age);
    // A null status marks a case expected to give no candidate at all.
    if (c.status == nullptr) {
      EXPECT_TRUE(found.empty()) << c.age << " s, " << c.size << " bytes";
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.age << " s, " << c.size << " bytes";
    EXPECT_EQ(found[0].status, c.status) << c.age;
    EXPECT_EQ(found[0].last_opened_days, c.days) << c.age;
    EXPECT_EQ(found[0].size_bytes, c.size);
  }
}

// The two 70,000,000-byte projects tie, so the test expects the Developer root's project before
// the Documents root's.
TEST_F(CandidatesTest, LargestFirstAndEqualSizesInDiscoveryOrder) {
  project("Documents", "docs-app", {"Gemfile"}, 70'000'000);
  project("Developer", "dev-app", {"Cargo.toml"}, 70'000'000);
  project("src", "biggest", {"pom.xml"}, 90'000'000);
  auto found = find_at_age(400 * 86400);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "biggest");
  EXPECT_EQ(found[1].name, "dev-app");
  EXPECT_EQ(found[2].name, "docs-app");
}

// Four entries, none expected: a hidden folder, a folder whose only marker is the lowercase
// "makefile", a marker file placed directly in a root, and a project whose newest file is dated
// after the clock.
TEST_F(CandidatesTest, SkipsHiddenFoldersFilesNonProjectsAndFutureTimes) {
  project("Projects", ".cache", {"package.json"});
  project("Projects", "notes", {"makefile"});
  write_file(home() / "repos" / "package.json", "a file, not a folder");
  fs::path future = project("workspace", "future", {"setup.py"});
  // 400 days after kT0 is 200 days beyond the test clock.
  set_mtime(future / "setup.py", kT0 + std::chrono::hours(24 * 400));
  EXPECT_TRUE(find_at_age(200 * 86400).empty());
}

TEST_F(CandidatesTest, ALinkToAProjectFolderCounts) {
  fs::path real = project("elsewhere", "linked", {"pubspec.yaml"});
  fs::create_directories(home() / "Desktop");
  fs::create_directory_symlink(real, home() / "Desktop" / "linked");
  auto found = find_at_age(100 * 86400);
  ASSERT_EQ(found.size(), 1u);
  // The candidate is reported at the link's own path, not at the folder it points to.
  EXPECT_EQ(found[0].path, (home() / "Desktop" / "linked").string());
  EXPECT_EQ(found[0].project_type, "Flutter/Dart");
}

// Links in the search folders to a share whose server is stopped: the
// search answers within the bound with the projects it could read, and says
// that the share was left out.
TEST_F(CandidatesTest, ALinkToASilentShareIsLeftOutAndSaid) {
  project("Projects", "kept", {"package.json"});
  const fs::path share = home() / "nas";
  testing::StalledMount nas(home() / "shared", share);
  // The test is skipped when no stalled mount can be made, with the helper's reason.
  if (!nas.stalled()) GTEST_SKIP() << nas.reason();
  for (const char* root : {"Projects", "Documents", "Desktop"}) {
    fs::create_directories(home() / root);
    fs::create_directory_symlink(share, home() / root / "nas-project");
  }
  // A fourth link, this one into the share, still yields one left-out place that names the share
  // itself.
  fs::create_directory_symlink(share / "deeper", home() / "Documents" / "deeper-project");
  platform::set_test_now(kT0 + std::chrono::seconds(100 * 86400));
  struct Answer {
    std::vector<ArchiveCandidate> found;
    std::vector<platform::LeftOutPlace> left_out;
  };
  // The promise is shared and the thread is detached, so a search that never returns cannot block
  // the test or outlive the state it writes to.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  // home() is captured by value because the fixture's folder may be gone before a hung thread
  // ends.
  std::thread([promise, home = home()] {
    platform::LeftOutRecord record;
    Answer a;
    a.found = find_archive_candidates(home);
    a.left_out = record.places();
    promise->set_value(std::move(a));
  }).detach();
  // A 25-second bound; not being ready means the search blocked on the share.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(25)), std::future_status::ready) << "the search did not answer";
  const Answer a = answer.get();
  ASSERT_EQ(a.found.size(), 1u);
  EXPECT_EQ(a.found[0].name, "kept");
  ASSERT_EQ(a.left_out.size(), 1u);
  EXPECT_EQ(a.left_out[0].place, share.string());
}

TEST_F(CandidatesTest, TheAgeSampleLooksThreeLevelsDeepOnly) {
  fs::path p = project("Projects", "deep", {"CMakeLists.txt"});
  // a/b/c/new.cpp lies four levels below the project, so its date one day before the clock must
  // not lower the age of 200 days.
  write_file(p / "a" / "b" / "c" / "new.cpp", "changed today");  // depth 4: not sampled
  set_mtime(p / "a" / "b" / "c" / "new.cpp", kT0 + std::chrono::hours(24 * 199));
  write_file(p / "a" / "b" / "old.cpp", "");
  set_mtime(p / "a" / "b" / "old.cpp", kT0);
  auto found = find_at_age(200 * 86400);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].last_opened_days, 200u);

  // At three levels the newer file is sampled, making the project one day old and too young to be
  // a candidate.
  write_file(p / "a" / "b" / "newer.cpp", "");  // depth 3: sampled
  set_mtime(p / "a" / "b" / "newer.cpp", kT0 + std::chrono::hours(24 * 199));
  EXPECT_TRUE(find_at_age(200 * 86400).empty());
}

// An empty home folder has none of the search roots.
TEST_F(CandidatesTest, WithoutAnyRootTheAnswerIsEmpty) { EXPECT_TRUE(find_at_age(400 * 86400).empty()); }

TEST_F(CandidatesTest, TheCommandAnswersForTheHomeFolder) {
  project("repos", "api", {"requirements.txt"});
  // The command reads its home folder and clock from the environment; the reply wraps the
  // candidates in an ok/value object, and the age is 365 days.
  auto r = testing::invoke("find_archive_candidates", "",
                           {{"HOME", home().string()}, {"QUORVANE_TEST_NOW", "2026-01-01T00:00:00+00:00"}});
  EXPECT_EQ(r.reply(), R"({"ok":true,"value":[{"path":")" + (home() / "repos" / "api").string() +
                           R"(","name":"api","size_bytes":60000000,"last_opened_days":365,)"
                           R"("project_type":"Python","status":"Archive Recommended"}]})");
}

// File systems keep times beyond what a time point holds: a project dated
// 2400 is newer than the clock and skipped, one dated 1600 (a tmpfs keeps
// that) is old, counted from the earliest moment a time point holds.
TEST_F(CandidatesTest, FileTimesBeyondTheClocksRangeKeepTheirSide) {
  using namespace std::chrono;
  // The Code root is mounted on a tmpfs so one row has a file system that keeps times before the
  // epoch; mounting may fail, and that row is then skipped.
  testing::ScopedTmpfs mount(home() / "Code", 16);
  struct Row {
    const char* root;
    int year;
    bool candidate;
  } rows[] = {{"Projects", 2400, false}, {"Code", 1600, true}};
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    if (row.year == 1600 && !mount.mounted()) {
      std::cout << "skipped the tmpfs row: " << mount.error() << "\n";
      continue;
    }
    fs::path dir = project(row.root, "p" + std::to_string(row.year), {"package.json"});
    // Seconds from the epoch to the first of January of the row's year, negative for years before
    // the epoch.
    const std::int64_t secs = sys_days(year(row.year) / 1 / 1).time_since_epoch() / seconds(1);
    // Flag 0 in utimensat follows links, unlike set_mtime.
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    for (const char* f : {"package.json", "blob.bin"}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / f).c_str(), times, 0), 0);
    }
    struct stat st{};
    ASSERT_EQ(::stat((dir / "blob.bin").c_str(), &st), 0);
    // A file system that clamped the time would test nothing, so the row's folder is removed and
    // not expected.
    if (st.st_mtim.tv_sec != secs) {
      std::cout << "skipped the row of " << row.year << ": the file system does not keep it\n";
      fs::remove_all(dir);
      continue;
    }
    if (row.candidate) expected.push_back(dir.string());
  }
  platform::set_test_now(platform::from_unix_seconds(1'767'225'600));  // 2026-01-01
  auto found = find_archive_candidates(home());
  std::vector<std::string> paths;
  for (const auto& c : found) paths.push_back(c.path);
  EXPECT_EQ(paths, expected);
  for (const auto& c : found) {
    // Only the row before the clock's range can be found, so a single expected age serves every
    // candidate.
    EXPECT_EQ(c.last_opened_days, 127'205u);
    EXPECT_EQ(c.status, "Strong Archive Recommendation");
  }
}

// What is offered is what the archive copies: a project reached through the
// user's own links (a root that is one, a project that is one) is offered and
// archived; one behind a link of someone else's is neither.
TEST_F(CandidatesTest, AProjectBehindALinkIsOfferedOnlyWhenTheArchiveCopiesIt) {
  // HOME points at the temporary home for as long as env lives.
  const testing::ScopedEnv env{{{"HOME", home().string()}}};
  const fs::path web = project("real", "webapp", {"package.json"}, 50'000'001);
  const fs::path api = project("elsewhere", "api", {"go.mod"}, 50'000'002);
  // The Projects root is itself a link, and Code/api below is a project link, both owned by the
  // user running the test.
  fs::create_directory_symlink(home() / "real", home() / "Projects");
  fs::create_directories(home() / "Code");
  fs::create_directory_symlink(api, home() / "Code" / "api");
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    const fs::path theirs = project("shared", "theirs", {"Gemfile"}, 50'000'003);
    fs::create_directories(home() / "repos");
    fs::create_directory_symlink(theirs, home() / "repos" / "theirs");
    // The link's own owner is changed to another user, which needs root; theirs is the largest
    // project, at 50,000,003 bytes.
    ASSERT_EQ(::lchown((home() / "repos" / "theirs").c_str(), 65534, 65534), 0);
  }

  std::vector<std::string> offered;
  for (const auto& c : find_at_age(100 * 86400)) offered.push_back(c.path);
  // Largest first: api at 50,000,002 bytes comes before webapp at 50,000,001, and the other user's
  // link is not offered.
  EXPECT_EQ(offered, (std::vector<std::string>{(home() / "Code" / "api").string(), (home() / "Projects" / "webapp").string()}));
  fs::create_directories(home() / "Archive");
  for (const std::string& path : offered) {
    auto r = archive_project(path, (home() / "Archive").string());
    ASSERT_TRUE(r) << r.error();
    // Matching blob sizes show the archive copied the content behind the links.
    EXPECT_EQ(fs::file_size(fs::path(r.value()) / "blob.bin"), fs::file_size(fs::path(path) / "blob.bin"));
  }
  if (!as_root) GTEST_SKIP() << "a link of another user's needs root to make";
  auto refused = archive_project((home() / "repos" / "theirs").string(), (home() / "Archive").string());
  ASSERT_FALSE(refused);
  // The refusal names the link path and leaves no folder in the archive.
  EXPECT_EQ(refused.error(), "readdir failed: " + (home() / "repos" / "theirs").string() + " is a link or not a folder");
  EXPECT_FALSE(fs::exists(home() / "Archive" / "theirs"));
}

}  // namespace
}  // namespace quorvane::archive
