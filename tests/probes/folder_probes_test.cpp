// The probes that only look at folders: browser caches, privacy traces, old
// applications and application footprints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "platform/time.h"
#include "probes/browser_caches.h"
#include "probes/footprints.h"
#include "probes/old_apps.h"
#include "probes/privacy.h"
#include "support/scoped_mount.h"
#include "support/test_support.h"

namespace quorvane::probes {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::make_sparse_file;
using quorvane::testing::set_age_days;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Every expected size below equals the byte count passed here, so the probes count file length.
void sized(const fs::path& p, std::uint64_t size) { make_sparse_file(p, size); }

// ---- Browser caches

TEST(BrowserCaches, MeasuredFoldersLargestFirst) {
  // Chrome holds 3 × 1000 plus 500 in a subfolder, so 3500; nested files count.
  TempDir home;
  const fs::path chrome = home.path() / "Library/Caches/Google/Chrome";
  for (const char* f : {"a", "b", "c"}) sized(chrome / f, 1000);
  sized(chrome / "nested" / "d", 500);
  sized(home.path() / "elsewhere" / "big", 1'000'000);
  // A link to a file of 1,000,000 bytes leaves Chrome at 3500, so links are not followed when
  // measuring.
  fs::create_symlink(home.path() / "elsewhere" / "big", chrome / "link");  // adds nothing
  sized(home.path() / "Library/Caches/Microsoft Edge/x", 9000);
  // An empty cache folder yields no entry.
  fs::create_directories(home.path() / "Library/Caches/com.apple.Safari");  // empty: not listed
  const auto caches = find_browser_caches(home.path());
  // Largest first: Edge at 9000 precedes Chrome at 3500.
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(dump_compact(Json(caches[1])),
            "{\"browser\":\"Google Chrome\",\"size_bytes\":3500,\"path\":\"" + chrome.string() +
                "\",\"clean_command\":\"rm -rf ~/Library/Caches/Google/Chrome\"}");
  EXPECT_EQ(caches[0].browser, "Microsoft Edge");
  // The clean command uses a home-relative ~ path, with the space escaped by a backslash.
  EXPECT_EQ(caches[0].clean_command, "rm -rf ~/Library/Caches/Microsoft\\ Edge");
}

// All three caches are 10 bytes, so their order is the probe's own table order. Each clean command
// names the table folder rather than the file inside it, for example the whole BraveSoftware
// folder.
TEST(BrowserCaches, EqualSizesKeepTableOrder) {
  TempDir home;
  sized(home.path() / "Library/Caches/BraveSoftware/Brave-Browser/f", 10);
  sized(home.path() / "Library/Caches/Firefox/Profiles/p/f", 10);
  sized(home.path() / "Library/Application Support/Google/Chrome/Default/Cache/f", 10);
  const auto caches = find_browser_caches(home.path());
  std::vector<std::string> labels;
  for (const auto& c : caches) labels.push_back(c.browser + " | " + c.clean_command);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Chrome Cache Data | rm -rf ~/Library/Application\\ Support/Google/Chrome/Default/Cache",
                        "Firefox | rm -rf ~/Library/Caches/Firefox",
                        "Brave | rm -rf ~/Library/Caches/BraveSoftware"}));
  // A home with none of the folders gives an empty list.
  TempDir empty;
  EXPECT_TRUE(find_browser_caches(empty.path()).empty());
}

// ---- Privacy traces

class Privacy : public ::testing::Test {
 protected:
  // Each test passes these two folders as the local and roaming roots.
  TempDir tmp;
  fs::path local = tmp.path() / "Local";
  fs::path roaming = tmp.path() / "Roaming";
};

// Items come largest first. Only the Default Chrome profile is read, so the Profile 1 cookies
// never appear. Each Firefox profile's places.sqlite is its own item, while a profile without one
// and profiles.ini give nothing.
TEST_F(Privacy, EveryKindOfTrace) {
  sized(local / "Google/Chrome/User Data/Default/History", 50'000'000);
  sized(local / "Google/Chrome/User Data/Default/Cookies", 10'000);
  sized(local / "Google/Chrome/User Data/Profile 1/Cookies", 99'999'999);  // elsewhere: not found
  sized(local / "Microsoft/Edge/User Data/Default/History", 10'000'000);
  sized(roaming / "Mozilla/Firefox/Profiles/abc.default/places.sqlite", 7'000);
  sized(roaming / "Mozilla/Firefox/Profiles/xyz.dev/places.sqlite", 8'000);
  fs::create_directories(roaming / "Mozilla/Firefox/Profiles/empty.profile");
  write_file(roaming / "Mozilla/Firefox/Profiles/profiles.ini", "[General]");
  sized(roaming / "Microsoft/Windows/Recent/a.lnk", 300);
  sized(roaming / "Microsoft/Windows/Recent/AutomaticDestinations/b", 200);
  // A link inside Recent to the 50 MB history adds nothing, so Recent totals 300 + 200 from its
  // subfolder, which is 500.
  fs::create_symlink(local / "Google/Chrome/User Data/Default/History", roaming / "Microsoft/Windows/Recent/link");
  const auto items = find_privacy_traces(local, roaming);
  std::vector<std::string> got;
  for (const auto& i : items) {
    got.push_back(i.category + " | " + i.app + " | " + std::to_string(i.size_bytes) + " | " + i.risk_level);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Browser History | Google Chrome | 50000000 | High",
                     "Browser History | Microsoft Edge | 10000000 | High",
                     "Cookies | Google Chrome | 10000 | High",
                     "Browser History | Mozilla Firefox | 8000 | High",
                     "Browser History | Mozilla Firefox | 7000 | High",
                     "Recent Activity | Windows | 500 | Medium",
                 }));
  // Item 3 is the larger Firefox profile at 8000 bytes.
  EXPECT_EQ(items[3].path, (roaming / "Mozilla/Firefox/Profiles/xyz.dev/places.sqlite").string());
  EXPECT_EQ(dump_compact(Json(items[5])),
            "{\"category\":\"Recent Activity\",\"app\":\"Windows\",\"description\":\"List of recently opened files "
            "and documents\",\"size_bytes\":500,\"path\":\"" +
                (roaming / "Microsoft/Windows/Recent").string() + "\",\"risk_level\":\"Medium\"}");
}

// All three browser traces are 100 bytes, so they keep table order: Chrome history, Edge history,
// Edge cookies.
TEST_F(Privacy, EqualSizesKeepTableOrderAndAnEmptyRecentFolderCounts) {
  sized(local / "Microsoft/Edge/User Data/Default/Cookies", 100);
  sized(local / "Google/Chrome/User Data/Default/History", 100);
  sized(local / "Microsoft/Edge/User Data/Default/History", 100);
  fs::create_directories(roaming / "Microsoft/Windows/Recent");
  const auto items = find_privacy_traces(local, roaming);
  std::vector<std::string> got;
  for (const auto& i : items) got.push_back(i.app + " " + i.description);
  EXPECT_EQ(got, (std::vector<std::string>{"Google Chrome Complete browsing history with timestamps",
                                           "Microsoft Edge Complete Edge browsing history",
                                           "Microsoft Edge Tracking cookies from websites",
                                           "Windows List of recently opened files and documents"}));
  // Unlike an empty browser cache, an empty Recent folder is still listed, with size 0.
  EXPECT_EQ(items.back().size_bytes, 0u);
}

TEST_F(Privacy, AnUnknownFolderIsNotLookedUpUnderTheWorkingFolder) {
  sized(roaming / "Microsoft/Windows/Recent/a", 5);
  // Traces that would match if the missing LOCALAPPDATA were read as "".
  sized(tmp.path() / "Google/Chrome/User Data/Default/History", 5);
  const fs::path old_cwd = fs::current_path();
  // The working folder is switched to tmp, so a lookup relative to an empty path would find the
  // planted Chrome history.
  fs::current_path(tmp.path());
  // A nullopt local root means those traces are skipped entirely, leaving only the Windows Recent
  // item.
  const auto items = find_privacy_traces(std::nullopt, roaming);
  // scan_privacy reads the roots from the environment: APPDATA is set and LOCALAPPDATA removed for
  // its call.
  quorvane::testing::ScopedEnv env({{"APPDATA", roaming.string()}}, {"LOCALAPPDATA"});
  const auto from_env = scan_privacy();
  // The old working folder is restored before any ASSERT can return early and leave it changed.
  fs::current_path(old_cwd);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].app, "Windows");
  ASSERT_EQ(from_env.size(), 1u);
  EXPECT_EQ(from_env[0].path, (roaming / "Microsoft/Windows/Recent").string());
  // With neither root known, nothing is reported.
  EXPECT_TRUE(find_privacy_traces(std::nullopt, std::nullopt).empty());
}

// ---- Old applications

TEST(OldAppRecommendation, Bands) {
  struct Case {
    std::uint64_t days;
    const char* text;
  } cases[] = {
      {0, "Monitor — not used recently"},
      {180, "Monitor — not used recently"},
      {181, "Consider removing — unused for 6+ months"},
      {365, "Consider removing — unused for 6+ months"},
      {366, "Remove — not modified in over a year"},
  };
  // Bands: 0 to 180 days monitor, 181 to 365 consider removing, 366 and up remove.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(old_app_recommendation(c.days), c.text);
  }
}

class OldApps : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path programs = tmp.path() / "Program Files";
  fs::path programs_x86 = tmp.path() / "Program Files (x86)";

  // Makes a folder holding one file of the given size and ages the folder itself by age_days.
  fs::path app(const fs::path& root, const std::string& name, double age_days, std::uint64_t size) {
    const fs::path dir = root / name;
    sized(dir / "main.bin", size);
    set_age_days(dir, age_days, age_days);
    return dir;
  }
};

TEST_F(OldApps, AgeThresholdSystemFoldersAndOrder) {
  app(programs, "Acme", 90.01, 100);
  app(programs, "Fresh", 89.5, 100'000);
  // The Windows-named folders are never listed, including the name merely containing Windowsill,
  // and neither is Common Files.
  app(programs, "Windows Defender", 400, 5000);
  app(programs, "Common Files", 400, 5000);
  app(programs, "WindowsApps", 400, 5000);
  app(programs, "Acme Windowsill Tools", 400, 5000);
  app(programs_x86, "Windows NT", 400, 5000);
  app(programs_x86, "Legacy", 400, 100);  // same size as Acme: found later
  app(programs_x86, "Big", 200, 1'000'000);
  // A loose file in a root is not an application, and the missing root is passed over silently.
  write_file(programs / "stray.txt", "x");
  set_age_days(programs / "stray.txt", 400, 400);
  const auto apps = find_old_apps_in({programs, programs_x86, tmp.path() / "missing"}, 90);
  std::vector<std::string> got;
  for (const auto& a : apps) {
    got.push_back(a.name + " " + std::to_string(a.size_bytes) + " " + std::to_string(a.last_opened_days) + " " +
                  a.recommendation);
  }
  // Order is by size, largest first. Acme and Legacy both hold 100 bytes and keep the order they
  // were found in, even though Legacy is older.
  EXPECT_EQ(got, (std::vector<std::string>{"Big 1000000 200 Consider removing — unused for 6+ months",
                                           "Acme 100 90 Monitor — not used recently",
                                           "Legacy 100 400 Remove — not modified in over a year"}));
  EXPECT_EQ(dump_compact(Json(apps[1])), "{\"name\":\"Acme\",\"path\":\"" + (programs / "Acme").string() +
                                             "\",\"size_bytes\":100,\"last_opened_days\":90,"
                                             "\"recommendation\":\"Monitor — not used recently\"}");
}

TEST_F(OldApps, SizeCountsThreeLevelsDeep) {
  const fs::path dir = programs / "Deep";
  sized(dir / "a/b/at-depth-3", 1000);
  sized(dir / "a/b/c/at-depth-4", 1000);
  // Only the file three levels down is counted; the fourth-level file and the link add nothing,
  // giving 1000.
  fs::create_symlink(dir / "a/b/at-depth-3", dir / "link");
  set_age_days(dir, 10, 10);
  // Threshold 0 admits any age, including this 10-day folder.
  const auto apps = find_old_apps_in({programs}, 0);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].size_bytes, 1000u);
}

TEST_F(OldApps, ThresholdZeroListsFutureFoldersAtAgeZero) {
  // A folder dated 30 days ahead has a negative age; it is shown as 0 days, so only threshold 0
  // lists it.
  app(programs, "Future", -30, 10);
  EXPECT_TRUE(find_old_apps_in({programs}, 1).empty());
  const auto apps = find_old_apps_in({programs}, 0);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].last_opened_days, 0u);
}

// A folder dated 2400 (the disk keeps it) is newer than the clock; one dated
// 1600 (a tmpfs keeps it) is old, counted from the earliest moment a time
// point holds: 127,205 days before 2026-01-01.
TEST_F(OldApps, FolderTimesBeyondTheClocksRangeKeepTheirSide) {
  using namespace std::chrono;
  // The 1600 row needs this mount; if mounting fails, that row is skipped with the reason printed.
  quorvane::testing::ScopedTmpfs mount(programs_x86, 16);
  struct Row {
    fs::path root;
    int year;
  } rows[] = {{programs, 2400}, {programs_x86, 1600}};
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    if (row.year == 1600 && !mount.mounted()) {
      std::cout << "skipped the tmpfs row: " << mount.error() << "\n";
      continue;
    }
    // The folder is made at age 0, then both of its times are reset to January 1 of the row's
    // year.
    const fs::path dir = app(row.root, "Dated" + std::to_string(row.year), 0, 100);
    const std::int64_t secs = sys_days(year(row.year) / 1 / 1).time_since_epoch() / seconds(1);
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    struct stat st{};
    // A file system that cannot store the time skips its row rather than failing.
    if (::stat(dir.c_str(), &st) != 0 || st.st_mtim.tv_sec != secs) {
      std::cout << "skipped the row of " << row.year << ": the file system does not keep it\n";
      continue;
    }
    // Only the 1600 folder is expected; the 2400 one lies after the clock and is never old.
    if (row.year == 1600) expected.push_back("Dated1600 127205 Remove — not modified in over a year");
  }
  // Pinning the clock fixes the day count; it is cleared straight after so later tests use the
  // real time.
  platform::set_test_now(platform::from_unix_seconds(1'767'225'600));
  const auto apps = find_old_apps_in({programs, programs_x86}, 90);
  platform::set_test_now(std::nullopt);
  std::vector<std::string> got;
  for (const auto& a : apps) got.push_back(a.name + " " + std::to_string(a.last_opened_days) + " " + a.recommendation);
  EXPECT_EQ(got, expected);
}

// ---- Application footprints

class Footprints : public ::testing::Test {
 protected:
  TempDir tmp;
  // Each test passes these as the applications folder and the home whose Library is searched.
  fs::path apps = tmp.path() / "Applications";
  fs::path home = tmp.path() / "home";
};

// A Library entry matches when its name contains the app name in any case: com.example.Editor and
// editor.log both match Editor. Total is 80,000,000 + 30,000,000 + 1234 = 110,001,234. Locations
// list the bundle first, then each trace found.
TEST_F(Footprints, BundleAndItsLibraryData) {
  sized(apps / "Editor.app/Contents/MacOS/editor", 80'000'000);
  sized(home / "Library/Caches/com.example.Editor/blob", 30'000'000);
  // A matching folder with no bytes in it is not listed as a location.
  fs::create_directories(home / "Library/Logs/Editor");  // matching but empty: no trace
  sized(home / "Library/Logs/editor.log", 1234);         // a matching file counts
  sized(home / "Library/Application Support/Other/x", 50'000'000);
  const auto found = find_app_footprints(apps, home);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(dump_compact(Json(found[0])),
            "{\"name\":\"Editor\",\"app_size\":80000000,\"caches_size\":30000000,\"support_size\":0,"
            "\"logs_size\":1234,\"containers_size\":0,\"other_size\":0,\"total_size\":110001234,\"locations\":["
            "{\"path\":\"" + (apps / "Editor.app").string() + "\",\"size_bytes\":80000000,\"category\":\"App Bundle\"},"
            "{\"path\":\"" + (home / "Library/Caches/com.example.Editor").string() +
                "\",\"size_bytes\":30000000,\"category\":\"Cache\"},"
                "{\"path\":\"" + (home / "Library/Logs/editor.log").string() +
                "\",\"size_bytes\":1234,\"category\":\"Logs\"}]}");
}

// An app is kept only above 100,000,000 bytes in total; Exact, at exactly that, is dropped.
TEST_F(Footprints, ThresholdOrderAndWhatCountsAsABundle) {
  sized(apps / "Exact.app/bin", 100'000'000);  // exactly the limit: dropped
  sized(apps / "Notes.app/bin", 60'000'000);
  sized(apps / "NotesPlus.app/bin", 60'000'000);
  // The container name contains both notes and notesplus, so it adds 50,000,000 to each, making
  // each total 110,000,000.
  sized(home / "Library/Containers/com.example.notesplus/data", 50'000'000);  // counts for both
  sized(apps / "Tool.app", 150'000'000);                                        // a plain file is measured too
  // Upper.APP is ignored despite its size, so the .app suffix test is case-sensitive.
  sized(apps / "Upper.APP/bin", 500'000'000);                                   // not a bundle
  const auto found = find_app_footprints(apps, home);
  std::vector<std::string> got;
  for (const auto& f : found) got.push_back(f.name + " " + std::to_string(f.total_size));
  // Tool leads at 150,000,000, and only the tied pair after it is sorted before comparing.
  std::sort(got.begin() + 1, got.end());  // Notes and NotesPlus tie; their order is the listing's
  EXPECT_EQ(got, (std::vector<std::string>{"Tool 150000000", "Notes 110000000", "NotesPlus 110000000"}));
  // A missing applications folder gives an empty list.
  EXPECT_TRUE(find_app_footprints(tmp.path() / "no-such-folder", home).empty());
}

TEST(FolderSizeDeep, FilesFoldersAndLinks) {
  TempDir tmp;
  sized(tmp.path() / "d/f", 10);
  // The file 20 levels down is counted (10 + 5 = 15), while the one at level 21 and the link are
  // not.
  sized(tmp.path() / "d/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/at-20", 5);
  sized(tmp.path() / "d/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/at-21", 7);
  fs::create_symlink(tmp.path() / "d/f", tmp.path() / "d/link");
  EXPECT_EQ(folder_size_deep(tmp.path() / "d"), 15u);
  // A path to a plain file gives that file's own size, and a missing path gives 0.
  EXPECT_EQ(folder_size_deep(tmp.path() / "d/f"), 10u);
  EXPECT_EQ(folder_size_deep(tmp.path() / "missing"), 0u);
}

}  // namespace
}  // namespace quorvane::probes
