/*
 * Tests the startup probe. parse_run_key reads reg query output for the Run key, and
 * startup_folder_items lists a Startup folder. collect_startup_items merges both sources, with the
 * items not marked necessary first. get_startup_items runs the fake reg tool and reads the user
 * folder under APPDATA.
 */
#include <gtest/gtest.h>

#include "probes/probe_fixture.h"
#include "probes/startup.h"

namespace quorvane::probes {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Recorded output of the Run key query. The REG_EXPAND_SZ and REG_DWORD lines, and WideGap with
// eight spaces after its name, are entries that parse_run_key must skip.
constexpr const char* kRegOutput =
    "\r\n"
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
    "    OneDrive    REG_SZ    \"C:\\Users\\me\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background\r\n"
    "    SecurityHealth    REG_SZ    %windir%\\system32\\SecurityHealthSystray.exe\r\n"
    "    AcmeUpdater    REG_SZ    C:\\Program Files\\Microsoft\\acme.exe\r\n"
    "    MyWINDOWSHelper    REG_SZ    helper.exe\r\n"
    "    Expanded    REG_EXPAND_SZ    %ProgramFiles%\\x.exe\r\n"
    "    Spaced    REG_SZ    C:\\odd    path\\tool.exe   \r\n"
    "    WideGap        REG_SZ    wide.exe\r\n"
    "    Number    REG_DWORD    0x1\r\n"
    "\r\n";

// Only REG_SZ lines whose name, type and data are split by four spaces are kept, in output order.
// The data is taken whole, with its trailing spaces trimmed. The case-insensitive match on
// MyWINDOWSHelper marks it necessary. An error message in place of the key gives an empty list.
TEST(StartupRegistry, ValueLines) {
  const auto items = parse_run_key(kRegOutput);
  struct Expected {
    const char* name;
    const char* path;
    bool necessary;
    const char* reason;
  } expected[] = {
      {"OneDrive", "\"C:\\Users\\me\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background", false,
       "Third-party startup registry entry"},
      {"SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe", true, "Windows system startup entry"},
      // Only the name decides, never the data.
      {"AcmeUpdater", "C:\\Program Files\\Microsoft\\acme.exe", false, "Third-party startup registry entry"},
      {"MyWINDOWSHelper", "helper.exe", true, "Windows system startup entry"},
      // Four spaces inside the data reach the path whole.
      {"Spaced", "C:\\odd    path\\tool.exe", false, "Third-party startup registry entry"},
  };
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].path, expected[i].path);
    EXPECT_EQ(items[i].item_type, "Registry");
    EXPECT_TRUE(items[i].enabled);
    EXPECT_EQ(items[i].necessary, expected[i].necessary);
    EXPECT_EQ(items[i].reason, expected[i].reason);
  }
  EXPECT_TRUE(parse_run_key("ERROR: The system was unable to find the registry key or value.\r\n").empty());
}

// Only names ending in lower-case .lnk or .exe are listed, and a folder with such a name is listed
// too. The name loses only its last extension, so Setup.exe.lnk is "Setup" and ".lnk" has an empty
// name. A missing folder gives nothing.
TEST(StartupFolder, OnlyLowerCaseShortcutsAndPrograms) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Startup";
  for (const char* name : {"Notes.url", "Tool.lnk", "Setup.exe.lnk", "Tool.LNK", "run.exe", ".lnk", "lnk"}) {
    write_file(folder / name, "");
  }
  fs::create_directories(folder / "Folder.lnk");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : startup_folder_items(folder, "R")) {
    EXPECT_EQ(item.item_type, "StartupFolder");
    EXPECT_FALSE(item.necessary);
    EXPECT_EQ(item.reason, "R");
    got.emplace_back(item.name, item.path);
  }
  std::sort(got.begin(), got.end());  // listing order is the file system's
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", (folder / ".lnk").string()},
      {"Folder", (folder / "Folder.lnk").string()},
      {"Setup", (folder / "Setup.exe.lnk").string()},
      {"Tool", (folder / "Tool.lnk").string()},
      {"run", (folder / "run.exe").string()},
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(startup_folder_items(tmp.path() / "missing", "R").empty());
}

// Items not marked necessary come first: registry entries, then the machine folder, then the user
// folder, each in its own order. Necessary entries such as WindowsDefender follow. The two folder
// sources differ only in their reason text.
TEST(StartupItems, NotNecessaryFirstInSourceOrder) {
  TempDir tmp;
  write_file(tmp.path() / "machine" / "Shortcut.lnk", "");
  write_file(tmp.path() / "user" / "Mine.exe", "");
  const auto items = collect_startup_items(
      std::string_view("    WindowsDefender    REG_SZ    a.exe\r\n    Acme    REG_SZ    b.exe\r\n"
                       "    Beta    REG_SZ    c.exe\r\n"),
      tmp.path() / "machine", tmp.path() / "user");
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name + ": " + i.reason);
  EXPECT_EQ(names, (std::vector<std::string>{"Acme: Third-party startup registry entry",
                                             "Beta: Third-party startup registry entry",
                                             "Shortcut: Startup folder shortcut — runs at login",
                                             "Mine: User startup folder shortcut — runs at login",
                                             "WindowsDefender: Windows system startup entry"}));
  // No registry output, a missing machine folder and no user folder give an empty list.
  EXPECT_TRUE(collect_startup_items(std::nullopt, tmp.path() / "none", std::nullopt).empty());
}

using StartupTools = testing::FakeTools;

// Three third-party registry entries (OneDrive, AcmeUpdater, Spaced) come before the user folder's
// Sync, so Sync is at index 3 of the six items. The JSON check shows the quotes and backslashes in
// the path escaped.
TEST_F(StartupTools, RunKeyAndTheUserFolderUnderAppData) {
  testing::write_answering_program(bin, "reg",
                                   {{"query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", kRegOutput}});
  const fs::path appdata = tmp.path() / "Roaming";
  write_file(appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Sync.lnk", "");
  quorvane::testing::ScopedEnv env({{"APPDATA", appdata.string()}});
  const auto items = get_startup_items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[3].name, "Sync");
  EXPECT_EQ(items[3].path, (appdata / "Microsoft/Windows/Start Menu/Programs/Startup/Sync.lnk").string());
  EXPECT_EQ(items[3].reason, "User startup folder shortcut — runs at login");
  EXPECT_EQ(dump_compact(Json(items[0])),
            "{\"name\":\"OneDrive\",\"path\":\"\\\"C:\\\\Users\\\\me\\\\AppData\\\\Local\\\\Microsoft\\\\OneDrive\\\\"
            "OneDrive.exe\\\" /background\",\"item_type\":\"Registry\",\"enabled\":true,\"necessary\":false,"
            "\"reason\":\"Third-party startup registry entry\"}");
}

// With APPDATA unset and no reg program on PATH, neither source gives anything.
TEST_F(StartupTools, NothingToReadIsAnEmptyList) {
  quorvane::testing::ScopedEnv env({}, {"APPDATA"});
  EXPECT_TRUE(get_startup_items().empty());
}

}  // namespace
}  // namespace quorvane::probes
