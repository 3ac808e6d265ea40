#pragma once
// The browser cache folders that are measured, in the order they are
// examined, with the command line that would empty each.
#include <string_view>

namespace quorvane::probes::browser_table {

struct BrowserRow {
  std::string_view browser;
  std::string_view folder;  // relative to the home folder
  std::string_view clean_command;
};

inline constexpr BrowserRow kRows[] = {
    {"Google Chrome", "Library/Caches/Google/Chrome", "rm -rf ~/Library/Caches/Google/Chrome"},
    {"Chrome Cache Data", "Library/Application Support/Google/Chrome/Default/Cache",
     "rm -rf ~/Library/Application\\ Support/Google/Chrome/Default/Cache"},
    {"Safari", "Library/Caches/com.apple.Safari", "rm -rf ~/Library/Caches/com.apple.Safari"},
    {"Firefox", "Library/Caches/Firefox/Profiles", "rm -rf ~/Library/Caches/Firefox"},
    {"Brave", "Library/Caches/BraveSoftware/Brave-Browser", "rm -rf ~/Library/Caches/BraveSoftware"},
    {"Arc", "Library/Caches/company.thebrowser.Browser", "rm -rf ~/Library/Caches/company.thebrowser.Browser"},
    {"Microsoft Edge", "Library/Caches/Microsoft Edge", "rm -rf ~/Library/Caches/Microsoft\\ Edge"},
};

}  // namespace quorvane::probes::browser_table
