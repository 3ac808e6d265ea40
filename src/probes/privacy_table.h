#pragma once
// The traces of the user's activity that are looked for, in the order they
// are checked.
#include <string_view>

namespace quorvane::probes::privacy_table {

enum class Base { LocalAppData, AppData };
enum class Kind {
  File,             // one file at the path
  FirefoxProfiles,  // "places.sqlite" in each entry of the folder at the path
  Folder,           // the folder at the path, with every file below it
};

struct TraceRow {
  Base base;
  std::string_view relative;  // Windows form, joined under the base
  Kind kind;
  std::string_view category;
  std::string_view app;
  std::string_view description;
  std::string_view risk_level;
};

inline constexpr std::string_view kFirefoxDatabase = "places.sqlite";

inline constexpr TraceRow kRows[] = {
    {Base::LocalAppData, "Google\\Chrome\\User Data\\Default\\History", Kind::File, "Browser History",
     "Google Chrome", "Complete browsing history with timestamps", "High"},
    {Base::LocalAppData, "Microsoft\\Edge\\User Data\\Default\\History", Kind::File, "Browser History",
     "Microsoft Edge", "Complete Edge browsing history", "High"},
    {Base::AppData, "Mozilla\\Firefox\\Profiles", Kind::FirefoxProfiles, "Browser History", "Mozilla Firefox",
     "Firefox browsing history and bookmarks database", "High"},
    {Base::LocalAppData, "Google\\Chrome\\User Data\\Default\\Cookies", Kind::File, "Cookies", "Google Chrome",
     "Tracking cookies from websites", "High"},
    {Base::LocalAppData, "Microsoft\\Edge\\User Data\\Default\\Cookies", Kind::File, "Cookies", "Microsoft Edge",
     "Tracking cookies from websites", "High"},
    {Base::AppData, "Microsoft\\Windows\\Recent", Kind::Folder, "Recent Activity", "Windows",
     "List of recently opened files and documents", "Medium"},
};

}  // namespace quorvane::probes::privacy_table
