/*
 * Checks that scan_locations builds its fixed table of eighteen rows from a given home folder:
 * each row's category, display name and path, in table order. Rows under the home follow the home
 * passed in, and system rows keep fixed root paths.
 */
#include <gtest/gtest.h>

#include "scanner/locations.h"

namespace quorvane::scanner {
namespace {

// One expected table row, compared field by field with what scan_locations returns; path is
// compared with the string form of the returned path.
struct Row {
  const char* category;
  const char* display_name;
  const char* path;
};

TEST(ScanLocations, EighteenRowsInTableOrder) {
  const Row expected[] = {
      {"System Data", "Temp Files", "/Windows/Temp"},
      {"System Data", "Local Cache", "/home/demo/AppData/Local/Temp"},
      {"System Data", "App Cache", "/home/demo/AppData/Local/Microsoft"},
      {"System Data", "Windows Update Cache", "/Windows/SoftwareDistribution/Download"},
      {"Developer", "Cargo Registry", "/home/demo/.cargo/registry"},
      {"Developer", "npm Cache", "/home/demo/AppData/Local/npm-cache"},
      {"Developer", "nuget Cache", "/home/demo/AppData/Local/NuGet"},
      {"Developer", "Gradle Cache", "/home/demo/.gradle"},
      {"Developer", "Android SDK", "/home/demo/AppData/Local/Android"},
      {"Docker", "Docker Data", "/home/demo/AppData/Local/Docker"},
      {"Downloads", "Downloads", "/home/demo/Downloads"},
      {"Documents", "Documents", "/home/demo/Documents"},
      {"Desktop", "Desktop", "/home/demo/Desktop"},
      {"Videos", "Videos", "/home/demo/Videos"},
      {"Music", "Music", "/home/demo/Music"},
      {"Applications", "Programs", "/Program Files"},
      {"Applications", "Programs x86", "/Program Files (x86)"},
      {"Trash", "Recycle Bin", "/$Recycle.Bin"},
  };
  const auto rows = scan_locations("/home/demo");
  // ASSERT rather than EXPECT, so a count mismatch stops the test before the loop indexes expected
  // past its end.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Tags any failure with the 1-based row number, so row 18 is the Recycle Bin entry.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i].category, expected[i].category);
    EXPECT_EQ(rows[i].display_name, expected[i].display_name);
    EXPECT_EQ(rows[i].path.string(), expected[i].path);
    // Each Windows folder name is one folder here, never a name with '\' in it.
    for (const auto& part : rows[i].path) EXPECT_EQ(part.string().find('\\'), std::string::npos) << part;
  }
}

TEST(ScanLocations, FallbackHomeMovesOnlyTheHomeRows) {
  // Rows 1 and 10 (0-based) move with the home passed in, while rows 0 and 17 stay at their root
  // paths.
  const auto rows = scan_locations("/Users/default");
  EXPECT_EQ(rows[1].path.string(), "/Users/default/AppData/Local/Temp");
  EXPECT_EQ(rows[10].path.string(), "/Users/default/Downloads");
  EXPECT_EQ(rows[0].path.string(), "/Windows/Temp");
  EXPECT_EQ(rows[17].path.string(), "/$Recycle.Bin");
}

}  // namespace
}  // namespace quorvane::scanner
