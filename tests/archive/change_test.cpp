// The project changes, or a folder on the way to it is swapped for a link,
// while it is copied: a copy that is not the project as it is now is never
// answered as verified, and nothing outside the project is read into it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "archive/archive.h"
#include "support/as_user.h"
#include "support/test_support.h"

namespace {
// Runs before every file or folder the process makes, with its name.
std::function<void(const char*)> g_before_make;

template <class Fn>
Fn real_fn(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int openat(int dir_fd, const char* p, int flags, ...) {
  static auto real = real_fn<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_CREAT) && g_before_make) g_before_make(p);
  return real(dir_fd, p, flags, mode);
}

extern "C" int mkdirat(int dir_fd, const char* p, mode_t mode) {
  static auto real = real_fn<int (*)(int, const char*, mode_t)>("mkdirat");
  if (g_before_make) g_before_make(p);
  return real(dir_fd, p, mode);
}

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_file;

constexpr const char* kFailed = "Copy verification failed \u2014 sizes don't match. Original untouched.";

class ChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<testing::ScopedEnv>(std::map<std::string, std::string>{{"HOME", home().string()}});
    write_file(source() / "package.json", "{}");
    write_file(source() / "src" / "index.js", std::string(10'000 - 2, 'j'));
    testing::set_age_days(source() / "src" / "index.js", 5, 5);
    fs::create_directories(dest());
  }
  void TearDown() override { g_before_make = nullptr; }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path source() const { return home() / "Projects" / "p" / "webapp"; }
  fs::path dest() const { return tmp_.path() / "Archive"; }
  fs::path copy() const { return dest() / "webapp"; }
  void expect_failed_and_gone(const Result<std::string>& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kFailed);
    EXPECT_TRUE(fs::is_empty(dest())) << "the copy stays";
  }
  testing::TempDir tmp_;
  std::unique_ptr<testing::ScopedEnv> env_;
};

// 101,000,000 bytes whose copy lacks a whole file of 1,000,000 written into
// a folder already listed: within the hundredth, and still not the project.
TEST_F(ChangeTest, AFileWrittenDuringTheCopyFailsIt) {
  testing::make_sparse_file(source() / "data.img", 100'000'000 - 10'000);
  g_before_make = [&](const char* name) {
    if (std::string(name) != "index.js") return;
    g_before_make = nullptr;
    write_file(source() / "late.bin", std::string(1'000'000, 'l'));
  };
  expect_failed_and_gone(archive_project(source().string(), dest().string()));
  EXPECT_EQ(fs::file_size(source() / "late.bin"), 1'000'000u);
}

TEST_F(ChangeTest, ARewriteOfTheSameSizeDuringTheCopyFailsIt) {
  g_before_make = [&](const char* name) {
    if (std::string(name) != "index.js") return;
    g_before_make = nullptr;
    write_file(source() / "src" / "index.js", std::string(10'000 - 2, 'k'));
  };
  expect_failed_and_gone(archive_project(source().string(), dest().string()));
  // Unchanged, the same project archives.
  auto again = archive_project(source().string(), dest().string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_all(copy() / "src" / "index.js"), std::string(10'000 - 2, 'k'));
}

// A folder on the way to the project swapped for a link to another user's
// folder (with the project's names and sizes) at each step of the run, then
// at random moments: the archive, when there is one, is the user's project.
TEST_F(ChangeTest, AFolderSwappedForALinkNeverBringsOutsideDataIn) {
  const fs::path outside = tmp_.path() / "outside";
  write_file(outside / "webapp" / "package.json", "XX");
  write_file(outside / "webapp" / "src" / "index.js", std::string(10'000 - 2, 'X'));
  const auto mine = testing::tree_snapshot(source());
  const auto theirs = testing::tree_snapshot(outside);
  const fs::path folder = source().parent_path();
  const fs::path aside = folder.parent_path() / "p.real";
  // The archive follows the user's own links to reach a project, so a link
  // put in before the source is reached leads it, as the user's link would.
  // Another user's link is never followed: as root the swap's link is made
  // another user's, and no archive may then hold anything from outside.
  const bool others_link = testing::spare_user_unavailable().empty();
  const auto outside_project = testing::tree_snapshot(outside / "webapp");
  // The link is made and given its owner beside the folder, and only then
  // renamed into place: an archive that reaches the path meanwhile finds the
  // folder, nothing, or the finished link, never a link of the user's own.
  const fs::path link = folder.parent_path() / "p.link";
  auto swap = [&] {
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_directory_symlink(outside, link, ec);
    if (!ec && others_link && ::lchown(link.c_str(), testing::kSpareUid, testing::kSpareGid) != 0) return;
    if (!ec) fs::rename(folder, aside, ec);
    if (!ec) fs::rename(link, folder, ec);
  };
  auto check = [&](const Result<std::string>& r, const std::string& tag) {
    EXPECT_EQ(testing::tree_snapshot(outside), theirs) << tag;
    const fs::path kept = fs::is_symlink(folder) ? aside / "webapp" : source();
    EXPECT_EQ(testing::tree_snapshot(kept), mine) << tag << ": the project changed";
    if (r) {
      const auto archived = testing::tree_snapshot(copy());
      // Never a mix: the user's project, or (the user's own link) the whole project it led to.
      EXPECT_TRUE(archived == mine || (!others_link && archived == outside_project))
          << tag << ": the archive is not the user's project";
    }
    std::error_code ec;
    fs::remove_all(copy(), ec);
    if (fs::is_symlink(folder)) {
      fs::remove(folder);
      fs::rename(aside, folder);
    }
  };
  for (int at = 1;; ++at) {
    ASSERT_LT(at, 200);
    int made = 0;
    bool fired = false;
    g_before_make = [&](const char*) {
      if (++made == at && !fired) {
        fired = true;
        swap();
      }
    };
    auto r = archive_project(source().string(), dest().string());
    g_before_make = nullptr;
    check(r, "swapped before step " + std::to_string(at));
    if (::testing::Test::HasFailure() || !fired) break;
  }
  std::mt19937 rng(20261217);
  for (int n = 0; n < 30 && !::testing::Test::HasFailure(); ++n) {
    std::thread swapper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      swap();
    });
    auto r = archive_project(source().string(), dest().string());
    swapper.join();
    check(r, "random round " + std::to_string(n));
  }
}

}  // namespace
}  // namespace quorvane::archive
