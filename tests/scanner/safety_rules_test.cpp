// Stage one: path, category and facts -> rule, level, score, verdict.
#include <gtest/gtest.h>

#include <set>

#include "classify_cases.h"
#include "scanner/classify.h"

namespace quorvane::scanner {
namespace {

using test::Facts;
using L = SafetyLevel;

// Picks which optional field of a stage-one result a row compares. The switch in TableOfCases maps
// each value to one field: Clean to clean_command, and DependsOn to the dependency list flattened
// by joined.
enum class F { Description, Impact, Owner, DependsOn, Clean };

// One row of the table: the inputs (path, category, facts) and what safety_rule_id and
// classify_safety must return for them. Rule, level, score and verdict are always compared; reason
// and the extra fields only when a row gives them.
struct SafetyCase {
  std::string path;
  // Compared with exact letter case: the "music" row falls through to R28 while the same path
  // under "Music" takes R24.
  std::string category;
  // Turned by the test helpers into the entry, the system state and optional folder facts; fields
  // a row leaves out keep their defaults.
  Facts facts;
  // Written as "R" plus the rule number; EveryRuleHasACase needs each of R1 to R28 among the rows.
  std::string rule;
  SafetyLevel level;
  // Compared exactly with safety_score; across the table it runs from 1 for protected system paths
  // up to 10 for plain build caches.
  int score;
  // Compared as the whole text, including the leading mark that TableOfCases also requires.
  std::string verdict;
  std::string reason;  // empty: not checked
  // Selector and expected text pairs; any number may be given, and each is checked on its own, so
  // one mismatch does not hide the next.
  std::vector<std::pair<F, std::string>> more{};
};

// Shared verdict of every Protected row in the table, which carries score 1 (R1 to R4) or 2 (R5).
const std::string kDoNotDelete = "🚫 DO NOT DELETE";
const std::string kCleanNow = "✅ YES — Clean it now";
// Verdict of the fallback rule R28 for entries no other rule claims; its reason is compared only
// in rows that pass kUnknownReason.
const std::string kUnknown = "⚠️ REVIEW — Unknown purpose";
const std::string kUnknownReason = "We couldn't determine exactly what this is. Open the folder to review before deciding.";

// Cautious verdict for container data whose contents could not be ruled out;
// DockerDataWithWhatTheEngineKeeps expects it for each combination that is not Safe.
const std::string kCheckKept = "⚠️ CHECK CONTAINERS AND VOLUMES FIRST";
// Reason expected for container data when the row sets no container-engine fact; the same path
// with the engine fact set gets a Safe verdict instead.
const std::string kNotListed =
    "Docker did not answer, so Quorvane could not list the containers and volumes it keeps here. What they hold, such "
    "as a database or uploads, is deleted with this data. Start Docker and check with 'docker ps -a' and 'docker "
    "volume ls' before removing anything.";

// Every fact at its default; an unset access age reads as 0 days, as the Downloads row with none
// shows ("Accessed 0 days ago").
const Facts none{};
// One task-list line with the process name followed by padded columns; rows using it expect the
// close-first verdicts of R6 and R20, so the process is found inside such a line.
const Facts xcode{.tasks = {"xcode.exe                 4242 console"}};

// Builds the table anew on each call, so both tests see the same rows. Rows are grouped by rule,
// then by the user's own places, by a tool's own marks and by drilled-down children.
std::vector<SafetyCase> cases() {
  // Boundaries are tested on both sides: a download at 30 days is Review 4, at 31 Safe 7, at 91
  // Safe 9; R21 archives at 90 days stay Review 5, at 91 become Safe 8; R22 app data at 180 days
  // is Review 5, at 181 Safe 8. A folder counts the newer of its own and its contents' use: age
  // 400 with inside 1 gives "Accessed 1 days ago".
  return {
      // R1: its patterns hold "/", so a Windows system folder is not claimed.
      {R"(C:\Windows\System32)", "System Data", none, "R28", L::Review, 5, kUnknown, kUnknownReason},
      {"/usr/local/bin", "System Data", none, "R1", L::Protected, 1, kDoNotDelete,
       "This is a core macOS system file. Deleting it will break your computer.",
       {{F::DependsOn, "macOS"}, {F::Owner, "macOS"}}},
      {"/home/demo/tools/bin/tool", "Developer", none, "R1", L::Protected, 1, kDoNotDelete, ""},
      // R2 .. R4: plain substrings, no component boundaries.
      {R"(C:\Users\me\.ssh)", "Developer", none, "R2", L::Protected, 1, kDoNotDelete,
       "These are your authentication keys. Deleting them locks you out of remote services."},
      {R"(C:\Users\me\.sshd-config)", "Developer", {.age = 900}, "R2", L::Protected, 1, kDoNotDelete, ""},
      {R"(C:\Users\demo\.gnupg)", "Developer", none, "R3", L::Protected, 1, kDoNotDelete, "",
       {{F::Owner, "GPG / Git"}}},
      {R"(C:\Users\demo\AppData\Local\Keychains)", "System Data", none, "R4", L::Protected, 1, kDoNotDelete, "",
       {{F::Owner, "macOS"}}},
      // R5 needs both parts; the name keeps its letter case.
      {"/Users/demo/Library/Preferences/com.apple.Finder.plist", "Drill-down", none, "R5", L::Protected, 2,
       kDoNotDelete, "Apple system data. macOS depends on this for core functionality.",
       {{F::Description, "Apple system data — com.apple.Finder.plist"}}},
      {R"(C:\Users\demo\AppData\Roaming\Application Support\com.apple.Safari)", "System Data", none, "R28",
       L::Review, 5, kUnknown, ""},
      // R6 .. R8
      {R"(C:\Users\demo\Library\Developer\Xcode\DerivedData)", "Developer", xcode, "R6", L::Safe, 10,
       "✅ YES — Clean it (close Xcode first)",
       "Xcode is currently open. Close it first, then clean. It rebuilds in 2-5 minutes on next open."},
      {R"(C:\Users\demo\Library\Developer\Xcode\DerivedData)", "Developer", none, "R6", L::Safe, 10, kCleanNow,
       "Xcode is not running. This is purely build cache. It rebuilds automatically next time you compile. Zero "
       "data loss."},
      {R"(C:\Users\demo\Documents\app\node_modules)", "Documents", {.npm_project = true}, "R7", L::Safe, 10,
       kCleanNow, "", {{F::Owner, "npm / Node.js"}}},
      // An engine that did not answer listed none of the containers and
      // volumes its data may hold.
      {R"(C:\Users\demo\AppData\Local\Docker\wsl\overlay2)", "Docker", none, "R8", L::Review, 5, kCheckKept,
       kNotListed,
       {{F::Impact,
         "Any containers and volumes Docker keeps here are deleted with it, and what they hold cannot be "
         "re-downloaded."}}},
      {R"(C:\Users\demo\AppData\Local\Docker\wsl\overlay2)", "Docker", {.docker = true, .containers = true}, "R8",
       L::Review, 5, "⚠️ STOP CONTAINERS FIRST", "",
       {{F::Impact, "Active containers will be destroyed. Stop them first."}}},
      {R"(C:\Users\demo\AppData\Local\Docker\wsl\overlay2)", "Docker", {.docker = true}, "R8", L::Safe, 9,
       kCleanNow,
       "Docker is running but nothing is active — no containers, no important volumes. This is all just cached "
       "layers taking up space."},
      {R"(C:\Users\demo\AppData\Local\Docker\wsl)", "Docker", none, "R28", L::Review, 5, kUnknown, ""},
      {"/home/demo/AppData/Local/Docker/data/vm", "Docker", none, "R8", L::Review, 5, kCheckKept, kNotListed},
      // R9: a day count that was not read is never printed: the cache is
      // judged as in use. A file's or a drill-down child's own count counts;
      // 30 days is still fresh.
      {"/Users/demo/Library/Caches/com.example.editor", "Drill-down", none, "R9", L::Safe, 9, kCleanNow,
       "Editor is not running. This cache regenerates automatically next time you open the app. Zero data loss.",
       {{F::Owner, "Editor"},
        {F::Description, "Temporary cache for Editor — speeds up the app but contains no personal data"}}},
      {"/Users/demo/Library/Caches/com.example.editor", "Drill-down", {.change = 45}, "R9", L::Safe, 9, kCleanNow,
       "This cache hasn't been updated in 45 days. The app hasn't needed it. It regenerates if the app ever needs "
       "it again."},
      // Folder facts win over the entry's own count.
      {"/Users/demo/Library/Caches/com.example.editor", "Developer", {.folder = true, .days = 2, .change = 45}, "R9",
       L::Safe, 9, kCleanNow,
       "Editor is not running. This cache regenerates automatically next time you open the app. Zero data loss."},
      {"/Users/demo/Library/Caches/com.example.editor", "Developer",
       {.tasks = {"example editor.exe 1"}, .folder = true, .days = 30}, "R9", L::Safe, 9,
       "✅ YES — But quit the app first",
       "Editor is currently running. Quit it first, then clean. Cache rebuilds next time you open it."},
      {"/Users/demo/Library/Caches/com.example.editor", "Developer", {.folder = true, .days = 30}, "R9", L::Safe, 9,
       kCleanNow,
       "Editor is not running. This cache regenerates automatically next time you open the app. Zero data loss."},
      {"/Users/demo/Library/Caches/com.example.editor", "Developer",
       {.tasks = {"example editor.exe 1"}, .folder = true, .days = 31}, "R9", L::Safe, 9, kCleanNow,
       "This cache hasn't been updated in 31 days. The app hasn't needed it. It regenerates if the app ever needs "
       "it again."},
      {"/Users/demo/Library/Caches/com.", "Developer", {.tasks = {""}, .folder = true, .days = 1}, "R9", L::Safe, 9,
       "✅ YES — But quit the app first", ""},
      {"/Users/demo/Library/Caches/Yarn/cache", "Developer", none, "R9", L::Safe, 9, kCleanNow, ""},
      // R10 .. R16
      {"/Users/demo/Library/Logs/DiagnosticReports", "Drill-down", none, "R10", L::Safe, 10, kCleanNow, "",
       {{F::Owner, "DiagnosticReports"}, {F::Description, "Log files from DiagnosticReports — text records of past activity"}}},
      {R"(C:\Users\demo\.Trash-1000)", "Trash", none, "R11", L::Safe, 9, kCleanNow, "",
       {{F::Clean, "rm -rf ~/.Trash/*"}, {F::Owner, "You"}}},
      {"/home/demo/proj/target/debug", "Drill-down", none, "R12", L::Safe, 10, kCleanNow, "",
       {{F::Owner, "Rust / Cargo"}}},
      {R"(C:\Users\demo\Documents\proj\target\debug)", "Documents", {.folder = true, .age = 10}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", "Accessed 10 days ago. This is your personal/work data. Keep it."},
      {"/home/demo/proj/.build/release", "Drill-down", none, "R13", L::Safe, 10, kCleanNow, ""},
      {R"(C:\Users\demo\Library\Caches\CocoaPods)", "Developer", none, "R14", L::Safe, 10, kCleanNow, ""},
      {"/home/demo/.npm/_cacache", "Developer", none, "R15", L::Safe, 10, kCleanNow, "",
       {{F::DependsOn, "npm|Node.js projects"}, {F::Clean, "npm cache clean --force"}}},
      {"/home/demo/AppData/Local/npm-cache/_cacache", "Developer", none, "R15", L::Safe, 10, kCleanNow, ""},
      {R"(C:\Users\demo\AppData\Local\npm-cache\_cacache)", "Developer", none, "R28", L::Review, 5, kUnknown, "",
       {{F::Owner, " cacache"}}},
      {"/home/demo/.yarn/cache", "Developer", none, "R16", L::Safe, 10, kCleanNow, "",
       {{F::DependsOn, "Yarn"}, {F::Clean, "yarn cache clean"}}},
      // R17 .. R19: Windows forms fall through to the fallback.
      {"/home/demo/.gradle/caches", "Developer", none, "R17", L::Safe, 9, kCleanNow, ""},
      {R"(C:\Users\demo\.gradle\caches)", "Developer", {.folder = true, .days = 200}, "R28", L::Review, 6,
       "⚠️ PROBABLY SAFE — Inactive for 6+ months",
       "This hasn't been modified in 200 days. Likely safe to remove, but review contents if unsure."},
      {R"(C:\Users\demo\.gradle\caches)", "Developer", {.folder = true, .days = 180}, "R28", L::Review, 5, kUnknown,
       kUnknownReason, {{F::Owner, "caches"}, {F::Description, "caches — review contents before removing"}}},
      {R"(C:\Users\demo\.gradle\caches)", "Developer", {.folder = true}, "R28", L::Review, 5, kUnknown, ""},
      {R"(C:\Users\demo\proj\__pycache__)", "Documents", none, "R18", L::Safe, 10, kCleanNow, ""},
      {"/home/demo/.cargo/registry/cache", "Developer", none, "R19", L::Safe, 10, kCleanNow, "",
       {{F::Impact, "None. Your projects are untouched. Cargo re-downloads crates from crates.io on next build."},
        {F::DependsOn, "Rust projects"},
        {F::Clean, "cargo cache --autoclean"}}},
      {R"(C:\Users\demo\.cargo\registry\cache)", "Developer", none, "R28", L::Review, 5, kUnknown, ""},
      // R20 .. R23
      {R"(C:\Users\demo\Library\Developer\CoreSimulator)", "Developer", xcode, "R20", L::Review, 7,
       "⚠️ CLOSE XCODE FIRST", ""},
      {R"(C:\Users\demo\Library\Developer\CoreSimulator)", "Developer", none, "R20", L::Review, 7,
       "✅ YES — Clean it (but expect re-downloads)", ""},
      {R"(C:\Users\demo\Library\Developer\Xcode\Archives)", "Developer", none, "R21", L::Review, 5,
       "⚠️ KEEP if you submit to App Store", ""},
      {R"(C:\Users\demo\Library\Developer\Xcode\Archives)", "Developer", {.folder = true, .days = 90}, "R21",
       L::Review, 5, "⚠️ KEEP if you submit to App Store", ""},
      {R"(C:\Users\demo\Library\Developer\Xcode\Archives)", "Developer", {.folder = true, .days = 91}, "R21",
       L::Safe, 8, "✅ YES — Clean it",
       "These archives are 91 days old. If you haven't submitted to the App Store recently, they're just taking up "
       "space. You can rebuild from source anytime."},
      {R"(C:\Users\demo\Documents\xcode-notes)", "Documents", {.age = 5}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", ""},
      {"/Users/demo/Library/Application Support/CrashReporter", "Drill-down", {.tasks = {"crashreporter 1"}}, "R22",
       L::Safe, 9, kCleanNow, "Crash/diagnostic data only. Contains no personal settings or files.",
       {{F::Description, "Crash/diagnostic data for CrashReporter — not user data"}, {F::Owner, "CrashReporter"}}},
      {"/Users/demo/Library/Application Support/com.example.notes", "Drill-down",
       {.tasks = {"example notes.exe 7"}, .folder = true, .days = 400}, "R22", L::Review, 3,
       "🚫 NO — app is currently running",
       "Notes is running right now. Deleting its data while running could corrupt it. Quit the app first if you "
       "want to clean this."},
      {"/Users/demo/Library/Application Support/com.example.notes", "Drill-down", {.folder = true, .days = 180},
       "R22", L::Review, 5, "⚠️ WILL RESET APP — You'll need to log in again", "",
       {{F::Impact, "Notes will reset to a fresh state. You'll need to log in again and redo any preferences."}}},
      {"/Users/demo/Library/Application Support/com.example.notes", "Drill-down", {.folder = true, .days = 181},
       "R22", L::Safe, 8, "✅ YES — You haven't used this in 6+ months",
       "Notes hasn't been used in 181 days. Its settings are stale. If you ever reopen it, you'll just log in again."},
      {"/Users/demo/Library/Application Support/com.example.notes", "Drill-down", none, "R22", L::Review, 5,
       "⚠️ WILL RESET APP — You'll need to log in again", ""},
      {R"(C:\Users\demo\Library\Saved Application State)", "System Data", {.age = 900}, "R23", L::Safe, 10,
       kCleanNow, "", {{F::Owner, "Saved Application State"}}},
      // R24: music, by the access age.
      {R"(C:\Users\demo\Music\GarageBand Project)", "Music", {.age = 180}, "R24", L::Review, 3,
       "⚠️ REVIEW — Music production project", "",
       {{F::DependsOn, "Music.app"}, {F::Description, "GarageBand Project — Music library content"}}},
      {R"(C:\Users\demo\Music\GarageBand Project)", "Music", {.age = 181}, "R24", L::Archive, 6,
       "📦 ARCHIVE — Old music project",
       "This GarageBand project hasn't been opened in 181 days. Archive to external drive to free space."},
      {R"(C:\Users\demo\Music\Logic Sessions)", "Music", {.age = 200}, "R24", L::Archive, 6,
       "📦 ARCHIVE — Old music project",
       "This Logic Pro project hasn't been opened in 200 days. Archive to external drive to free space."},
      {R"(C:\Users\demo\Music\Albums)", "Music", {.age = 180}, "R24", L::Review, 3, "⚠️ ACTIVE — Your music library",
       ""},
      {R"(C:\Users\demo\Music\Albums)", "Music", none, "R24", L::Review, 3, "⚠️ ACTIVE — Your music library", ""},
      {R"(C:\Users\demo\Music\Albums)", "Music", {.age = 181}, "R24", L::Review, 5,
       "⚠️ REVIEW — Not accessed in 6+ months",
       "Music file/folder not accessed in 181 days. Check if you still listen to this."},
      {R"(C:\Users\demo\Music\Albums)", "music", {.age = 181}, "R28", L::Review, 5, kUnknown, ""},
      // R25: personal folders.
      {R"(C:\Users\demo\Documents\app)", "Documents", {.folder = true, .has_git = true, .dirty = true, .age = 900},
       "R25", L::Review, 2, "🚫 NO — Has uncommitted code changes", ""},
      {R"(C:\Users\demo\Documents\app)", "Documents",
       {.folder = true, .has_git = true, .age = 181, .on_remote = true}, "R25", L::Archive, 7,
       "📦 ARCHIVE — Move to external drive",
       "Git project not touched in 181 days. All changes are committed. Safe to archive to external storage — your "
       "code lives on GitHub/remote."},
      {R"(C:\Users\demo\Documents\app)", "Documents", {.folder = true, .has_git = true, .age = 181}, "R25",
       L::Archive, 7, "📦 ARCHIVE — Move to external drive",
       "Git project not touched in 181 days. All changes are committed, but git does not show every commit on a "
       "remote: some may exist only in this folder. Safe to archive to external storage — keep the copy, it may be "
       "the only one."},
      {R"(C:\Users\demo\Documents\app)", "Documents",
       {.folder = true, .has_git = true, .dirty = true, .age = 900, .unanswered = true}, "R25", L::Review, 2,
       "🚫 NO — Uncommitted changes not ruled out",
       "Git could not check this project for uncommitted changes, so it may hold work that hasn't been pushed. DO NOT "
       "delete."},
      {R"(C:\Users\demo\Desktop\notes)", "Desktop", {.folder = true, .age = 181}, "R25", L::Archive, 5,
       "📦 ARCHIVE — Consider moving to external drive", ""},
      {R"(C:\Users\demo\Desktop\notes)", "Desktop", {.folder = true, .age = 365}, "R25", L::Archive, 5,
       "📦 ARCHIVE — Consider moving to external drive",
       "Not accessed in 365 days. This is YOUR data — we recommend archiving to an external drive rather than "
       "deleting."},
      {R"(C:\Users\demo\Desktop\notes)", "Desktop", {.folder = true, .age = 366}, "R25", L::Archive, 6,
       "📦 ARCHIVE — Not opened in over a year", ""},
      {R"(C:\Users\demo\Desktop\notes)", "Desktop", {.folder = true, .age = 180}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", "Accessed 180 days ago. This is your personal/work data. Keep it.",
       {{F::Owner, "You"}, {F::Description, "notes — your personal files"}}},
      // A folder is as young as the newest use of what it holds: the thesis
      // not listed for 400 days but edited yesterday is active data. The
      // folder's own time counts when it is the newer one.
      {R"(C:\Users\demo\Documents\thesis)", "Documents", {.folder = true, .age = 400, .inside = 1}, "R25",
       L::Review, 2, "🚫 NO — This is your active data",
       "Accessed 1 days ago. This is your personal/work data. Keep it."},
      {R"(C:\Users\demo\Documents\thesis)", "Documents", {.folder = true, .age = 200, .inside = 900}, "R25",
       L::Archive, 5, "📦 ARCHIVE — Consider moving to external drive",
       "Not accessed in 200 days. This is YOUR data — we recommend archiving to an external drive rather than "
       "deleting."},
      {R"(C:\Users\demo\Music\album)", "Music", {.folder = true, .age = 400, .inside = 3}, "R24", L::Review, 3,
       "⚠️ ACTIVE — Your music library", ""},
      {R"(C:\Program Files\Zoom)", "Applications", {.folder = true, .age = 400, .inside = 10}, "R27", L::Review, 4,
       "⚠️ RECENTLY USED — Keep it unless you're sure", ""},
      // Without folder facts the ".git" probe decides; with them, the facts do.
      {R"(C:\Users\demo\Desktop\video.mp4)", "Desktop", {.age = 200}, "R25", L::Archive, 5,
       "📦 ARCHIVE — Consider moving to external drive", ""},
      {R"(C:\Users\demo\Desktop\repo)", "Desktop", {.age = 200, .git_dir = true}, "R25", L::Archive, 7,
       "📦 ARCHIVE — Move to external drive", ""},
      {R"(C:\Users\demo\Desktop\repo)", "Desktop", {.folder = true, .age = 200, .git_dir = true}, "R25", L::Archive,
       5, "📦 ARCHIVE — Consider moving to external drive", ""},
      // R26: downloads.
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", {.age = 30}, "R26", L::Review, 4,
       "⚠️ RECENTLY USED — Check before cleaning", "Accessed 30 days ago. You may still be actively using this file.",
       {{F::Owner, "You (Downloads)"}, {F::Description, "setup.exe — downloaded file"}}},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", {.age = 31}, "R26", L::Safe, 7,
       "✅ PROBABLY — Not used in a while", ""},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", {.age = 90}, "R26", L::Safe, 7,
       "✅ PROBABLY — Not used in a while",
       "Downloaded and not opened in 90 days. Most downloads are one-time-use (installers, attachments). Safe to "
       "clean."},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", {.age = 91}, "R26", L::Safe, 9,
       "✅ YES — Not opened in 3+ months", ""},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", none, "R26", L::Review, 4,
       "⚠️ RECENTLY USED — Check before cleaning", "Accessed 0 days ago. You may still be actively using this file."},
      {R"(C:\Users\demo\Downloads\old-site)", "Downloads", {.folder = true, .age = 400, .inside = 20}, "R26",
       L::Review, 4, "⚠️ RECENTLY USED — Check before cleaning",
       "Accessed 20 days ago. You may still be actively using this file."},
      // Uncommitted work in Downloads is kept as on the Desktop, at any age.
      {R"(C:\Users\demo\Downloads\webapp)", "Downloads", {.folder = true, .has_git = true, .dirty = true, .age = 400},
       "R26", L::Review, 2, "🚫 NO — Has uncommitted code changes",
       "This project has uncommitted Git changes. You have work that hasn't been pushed. DO NOT delete.",
       {{F::Owner, "You (Downloads)"}, {F::Description, "webapp — downloaded file"}}},
      // R27: installed applications; the key keeps the name's dots.
      {R"(C:\Program Files\Zoom)", "Applications", {.tasks = {"zoom.exe                 1234 console"}, .age = 900},
       "R27", L::Review, 2, "🚫 NO — Currently running",
       "Zoom is running right now. You can't remove a running application.", {{F::Owner, "Zoom"}}},
      {R"(C:\Program Files\Zoom)", "Applications", {.age = 30}, "R27", L::Review, 4,
       "⚠️ RECENTLY USED — Keep it unless you're sure", ""},
      {R"(C:\Program Files\Zoom)", "Applications", {.age = 31}, "R27", L::Review, 6,
       "⚠️ PROBABLY SAFE — Not used in a while",
       "You haven't opened Zoom in 31 days. If you don't remember why you have it, it's probably safe to remove."},
      {R"(C:\Program Files\Zoom)", "Applications", {.age = 181}, "R27", L::Safe, 8,
       "✅ YES — You haven't opened this in 6+ months",
       "You last opened Zoom over 181 days ago. If you haven't needed it in 6 months, you don't need it. Re-download "
       "from App Store anytime."},
      {R"(C:\Program Files\Notes.app)", "Applications", {.tasks = {"notes 1"}, .age = 900}, "R27", L::Review, 2,
       "🚫 NO — Currently running", ""},
      {R"(C:\Program Files\com.example.app)", "Applications", {.tasks = {"example app"}, .age = 900}, "R27",
       L::Safe, 8, "✅ YES — You haven't opened this in 6+ months", ""},
      {"/Program Files/Zoom", "Applications", {.age = 181}, "R27", L::Safe, 8,
       "✅ YES — You haven't opened this in 6+ months", ""},
      // R28: every other category.
      {R"(C:\$Recycle.Bin\S-1-5-21-1000)", "Trash", none, "R28", L::Review, 5, kUnknown, kUnknownReason,
       {{F::Owner, "S 1 5 21 1000"}, {F::Impact, "Unknown. Check what's inside before deciding."}}},
      {R"(C:\Users\demo\Videos\Holiday)", "Videos", {.folder = true, .days = 365}, "R28", L::Review, 6,
       "⚠️ PROBABLY SAFE — Inactive for 6+ months", ""},
      {"/Windows/Temp/build-42", "System Data", {.folder = true, .days = 2}, "R28", L::Review, 5, kUnknown, ""},
      // The user's own places: the protective rules test the path as they do
      // everywhere (a false "Protected" loses nothing); for the others a
      // folder word or a fragment of a name decides nothing, and a tool's own
      // folder counts by its whole name, with something below it where the
      // pattern ends in a separator.
      {"/home/demo/Downloads/bin/tool", "Downloads", {.age = 400}, "R1", L::Protected, 1, kDoNotDelete, ""},
      {R"(C:\Users\me\Documents\.sshd-config)", "Documents", {.age = 900}, "R2", L::Protected, 1, kDoNotDelete, ""},
      {R"(C:\Users\me\Documents\backup\.ssh)", "Documents", {.age = 900}, "R2", L::Protected, 1, kDoNotDelete, ""},
      {"/home/demo/Desktop/old.gnupg-export", "Desktop", {.age = 900}, "R3", L::Protected, 1, kDoNotDelete, ""},
      {"/home/demo/Music/Keychain Blues.mp3", "Music", {.age = 10}, "R4", L::Protected, 1, kDoNotDelete, ""},
      {"/home/demo/Downloads/MacBackup/Library/Preferences/com.apple.dock.plist", "Downloads",
       {.age = 400, .drilled = true}, "R5", L::Protected, 2, kDoNotDelete, "",
       {{F::Description, "Apple system data — com.apple.dock.plist"}}},
      {R"(C:\Users\demo\Documents\Saved Application State)", "Documents", {.age = 900}, "R25", L::Archive, 6,
       "📦 ARCHIVE — Not opened in over a year", ""},
      // A cautious verdict takes the rule's plain test in the own places too.
      {"/home/demo/Videos/talks/docker/data/overlay.mkv", "Videos", none, "R8", L::Review, 5, kCheckKept, kNotListed},
      {"/home/demo/Videos/talks/docker/data/overlay.mkv", "Videos", {.docker = true}, "R28", L::Review, 5, kUnknown,
       ""},
      {"/home/demo/Desktop/app/node_modules/left-pad", "Desktop", {.npm_project = true}, "R7", L::Safe, 10,
       kCleanNow, ""},
      {"/home/demo/Desktop/app/node_modules/left-pad", "Desktop", {.age = 10}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", ""},
      {"/home/demo/Desktop/app/node_modules.zip", "Desktop", {.age = 10, .npm_project = true}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", ""},
      {"/home/demo/Documents/proj/.build", "Documents", {.age = 10, .drilled = true}, "R25", L::Review, 2,
       "🚫 NO — This is your active data", ""},
      {"/home/demo/Documents/proj/.build/release", "Documents", {.drilled = true}, "R13", L::Safe, 10, kCleanNow, ""},
      // A tool's folder is the tool's only with its own mark: npm's project
      // beside its node_modules, never an installed application's own
      // packages; Xcode's place or layout for a DerivedData folder.
      {"/home/demo/Projects/web/node_modules", "Drill-down", {.npm_project = true, .drilled = true}, "R7", L::Safe, 10,
       kCleanNow, ""},
      {"/home/demo/Projects/web/node_modules", "Drill-down", {.drilled = true}, "R28", L::Review, 5, kUnknown, ""},
      {"/home/demo/AppData/Local/Temp/node_modules", "System Data", {.folder = true}, "R28", L::Review, 5, kUnknown,
       ""},
      {"/Program Files/nodejs/node_modules", "Drill-down", {.npm_project = true, .drilled = true}, "R28", L::Review, 5,
       kUnknown, ""},
      {"/Program Files/Microsoft VS Code/resources/app/node_modules", "Drill-down",
       {.npm_project = true, .drilled = true}, "R28", L::Review, 5, kUnknown, ""},
      {"/home/demo/AppData/Local/Microsoft/Teams/current/resources/app.asar.unpacked/node_modules", "System Data",
       {.folder = true, .npm_project = true}, "R28", L::Review, 5, kUnknown, ""},
      {"/home/demo/AppData/Local/Programs/Tool/node_modules", "Drill-down", {.npm_project = true, .drilled = true},
       "R28", L::Review, 5, kUnknown, ""},
      {"/Applications/Slack.app/Contents/node_modules", "Drill-down", {.npm_project = true, .drilled = true}, "R28",
       L::Review, 5, kUnknown, ""},
      {R"(C:\Program Files (x86)\Tool\node_modules)", "Drill-down", {.npm_project = true, .drilled = true}, "R28",
       L::Review, 5, kUnknown, ""},
      {"/home/demo/Documents/DerivedData", "Documents", {.folder = true, .days = 400, .age = 400}, "R25", L::Archive,
       6, "📦 ARCHIVE — Not opened in over a year", ""},
      {"/home/demo/Desktop/DerivedData", "Desktop", {.folder = true, .days = 400, .age = 400, .xcode_layout = true},
       "R6", L::Safe, 10, kCleanNow, ""},
      {"/home/demo/Documents/Library/Developer/Xcode/DerivedData", "Documents",
       {.folder = true, .days = 400, .age = 400}, "R25", L::Archive, 6, "📦 ARCHIVE — Not opened in over a year", ""},
      {"/home/demo/Downloads/DerivedData", "Downloads", {.folder = true, .days = 100, .age = 100}, "R26", L::Safe, 9,
       "✅ YES — Not opened in 3+ months", ""},
      {"/home/demo/AppData/Local/Temp/DerivedData", "System Data", {.folder = true}, "R28", L::Review, 5, kUnknown,
       ""},
      {"/home/demo/Library/Developer/Xcode/DerivedData/App-abc", "Drill-down", {.drilled = true}, "R6", L::Safe, 10,
       kCleanNow, ""},
      // A drill-down child is never graded as what lies directly in Downloads.
      {"/home/demo/Downloads/MacBackup/Library/Preferences", "Downloads", {.age = 400, .drilled = true}, "R28",
       L::Review, 5, kUnknown, kUnknownReason, {{F::Description, "Preferences — review contents before removing"}}},
      {"/home/demo/Downloads/setup.exe", "Downloads", {.age = 400, .drilled = true}, "R28", L::Review, 5, kUnknown,
       ""},
  };
}

// Joins with "|" and no separator before the first item: {"npm", "Node.js projects"} gives
// "npm|Node.js projects", and an empty list gives "".
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // The separator depends on whether out is still empty, so an empty first element adds nothing
  // and the next one is joined without a leading "|".
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Runs every row through both stages. Stage one must give the listed rule, level, score, verdict
// and texts and leave the advisory fields blank; stage two must fill those in without changing
// anything stage one set.
TEST(SafetyRules, TableOfCases) {
  for (const SafetyCase& c : cases()) {
    // Tags each failure with path and category, since many rows share a path and differ only in
    // facts or category.
    SCOPED_TRACE(c.path + " [" + c.category + "]");
    const EntryInfo entry = test::entry_of(c.path, c.facts);
    const SystemState state = test::state_of(c.facts);
    // An empty result means the row has no folder facts, and the classifiers then get a null
    // pointer.
    const auto dir = test::dir_of(c.facts);
    // Points into dir, so facts is only valid for this iteration of the loop.
    const DirFacts* facts = dir ? &*dir : nullptr;
    // The rule id comes from a separate call, so it must agree with classify_safety on the same
    // inputs.
    EXPECT_EQ(safety_rule_id(entry, c.category, state, facts), c.rule);
    const SafetyExplanation r = classify_safety(entry, c.category, state, facts);
    EXPECT_EQ(r.safety, c.level);
    EXPECT_EQ(r.safety_score, c.score);
    EXPECT_EQ(r.verdict, c.verdict);
    // An empty expected reason skips the check, so a row cannot assert that the reason itself is
    // empty.
    if (!c.reason.empty()) {
      EXPECT_EQ(r.verdict_reason, c.reason);
    }
    // Only the fields a row lists are compared; the others may hold any text.
    for (const auto& [field, want] : c.more) {
      switch (field) {
        case F::Description: EXPECT_EQ(r.description, want); break;
        case F::Impact: EXPECT_EQ(r.impact, want); break;
        case F::Owner: EXPECT_EQ(r.owner, want); break;
        // depends_on is a list, so it is flattened with joined before comparing with the row's
        // "a|b" form.
        case F::DependsOn: EXPECT_EQ(joined(r.depends_on), want); break;
        case F::Clean: EXPECT_EQ(r.clean_command, want); break;
      }
    }
    // Stage one leaves every advisory field to stage two.
    EXPECT_EQ(r.confidence, 0);
    // recommendation and evidence belong to stage two and must still be empty after stage one.
    EXPECT_TRUE(r.recommendation.empty());
    EXPECT_TRUE(r.evidence.empty());
    // An empty verdict skips the mark check below.
    if (!r.verdict.empty()) {
      // rfind at position 0 only tests for a prefix: the verdict must begin with one of the four
      // marks followed by a space.
      const bool marked = r.verdict.rfind("✅ ", 0) == 0 || r.verdict.rfind("⚠️ ", 0) == 0 ||
                          r.verdict.rfind("📦 ", 0) == 0 || r.verdict.rfind("🚫 ", 0) == 0;
      // Prints the offending verdict so the missing mark is visible in the failure.
      EXPECT_TRUE(marked) << r.verdict;
    }

    // Stage two completes the record without touching what stage one decided.
    const SafetyExplanation done = build_verdict(r, entry, c.category, state, facts);
    // Each field stage one fills is compared one by one, including recovery_method, which no row
    // checks directly.
    EXPECT_EQ(done.safety, r.safety);
    EXPECT_EQ(done.safety_score, r.safety_score);
    EXPECT_EQ(done.description, r.description);
    EXPECT_EQ(done.impact, r.impact);
    EXPECT_EQ(done.recovery_method, r.recovery_method);
    EXPECT_EQ(done.owner, r.owner);
    EXPECT_EQ(done.verdict, r.verdict);
    EXPECT_EQ(done.verdict_reason, r.verdict_reason);
    EXPECT_EQ(done.depends_on, r.depends_on);
    EXPECT_EQ(done.clean_command, r.clean_command);
    // Hands the shared invariant checks both rule ids (stage one's, and the one verdict_rule_id
    // reports) together with whether the row had uncommitted changes.
    test::expect_invariants(c.path, done, {c.rule, std::string(verdict_rule_id(r, entry, c.category))}, c.facts.dirty);
  }
}

// Collects the rule ids across the table, so removing the last row of any rule fails this test.
TEST(SafetyRules, EveryRuleHasACase) {
  std::set<std::string> seen;
  for (const SafetyCase& c : cases()) seen.insert(c.rule);
  // Builds ids R1 to R28; an id outside that range in the table is not flagged here.
  for (int i = 1; i <= 28; ++i) EXPECT_TRUE(seen.count("R" + std::to_string(i))) << "R" << i;
}

// An engine that runs nothing is Safe only when it was asked, and said, that
// it keeps no stopped container and no volume in its data; the texts say
// what it keeps, or that it could not be checked.
TEST(SafetyRules, DockerDataWithWhatTheEngineKeeps) {
  using K = SystemState::Listed;
  // One combination of what the engine reports about stopped containers and volumes, with the
  // level and reason expected for it.
  struct Case {
    K stopped, volumes;
    SafetyLevel level;
    std::string reason;
  };
  // kept and kept_end frame the kinds found, which read "stopped containers", "volumes", or both
  // joined by "and".
  const std::string kept = "Docker is running with no active container, but it keeps ";
  const std::string kept_end =
      " here, and what they hold, such as a database or uploads, is deleted with this data. See them with 'docker "
      "ps -a' and 'docker volume ls' before removing anything.";
  // Reason when either list is Unknown and nothing was found in the other; something found takes
  // precedence, so Something with Unknown gives the kept text.
  const std::string unchecked =
      "Docker is running with no active container, but Quorvane could not check whether it keeps stopped "
      "containers or volumes here. What they hold would be deleted with this data. Check with 'docker ps -a' and "
      "'docker volume ls' before removing anything.";
  // Safe only when both lists are Nothing; any Something or Unknown leads to Review.
  const Case cases[] = {
      {K::Nothing, K::Nothing, L::Safe,
       "Docker is running but nothing is active — no containers, no important volumes. This is all just cached "
       "layers taking up space."},
      {K::Something, K::Nothing, L::Review, kept + "stopped containers" + kept_end},
      {K::Nothing, K::Something, L::Review, kept + "volumes" + kept_end},
      {K::Something, K::Something, L::Review, kept + "stopped containers and volumes" + kept_end},
      {K::Something, K::Unknown, L::Review, kept + "stopped containers" + kept_end},
      {K::Unknown, K::Nothing, L::Review, unchecked},
      {K::Nothing, K::Unknown, L::Review, unchecked},
  };
  for (const Case& c : cases) {
    // A disk image file and an overlay folder under the engine's data must be graded the same way.
    for (const char* path : {"/home/demo/AppData/Local/Docker/wsl/data/ext4.vhdx",
                             "/home/demo/AppData/Local/Docker/wsl/overlay2"}) {
      SCOPED_TRACE(c.reason + " " + path);
      // Set up positionally; the expected reasons describe this state as the engine running with
      // no active container.
      SystemState state{{}, true, false};
      state.stopped_containers = c.stopped;
      state.volumes = c.volumes;
      // Built with no facts, so only the path and the two lists vary between runs.
      const EntryInfo entry = test::entry_of(path, none);
      // Runs both stages in one expression with the "Drill-down" category and no folder facts.
      const SafetyExplanation r = build_verdict(classify_safety(entry, "Drill-down", state, nullptr), entry,
                                                "Drill-down", state, nullptr);
      EXPECT_EQ(r.safety, c.level);
      EXPECT_EQ(r.verdict_reason, c.reason);
      // Safe combinations stop after level and reason, since the score and texts below belong to
      // the cautious result.
      if (c.level == L::Safe) continue;
      // Every cautious combination keeps score 5 and the same verdict, whatever the engine found.
      EXPECT_EQ(r.safety_score, 5);
      EXPECT_EQ(r.verdict, "⚠️ CHECK CONTAINERS AND VOLUMES FIRST");
      // This impact names stopped containers and volumes; it differs from the table's R8 impact
      // for an engine that did not answer.
      EXPECT_EQ(r.impact,
                "Stopped containers and volumes that Docker keeps here are deleted with it, and what they hold "
                "cannot be re-downloaded.");
      // Stage two must recommend review and must not offer a cache-clean action for any cautious
      // combination.
      EXPECT_EQ(r.recommendation, "Review First");
      EXPECT_NE(r.action_label, "Clean Cache");
    }
  }
}

// Braces in a name must reach owner and description unchanged; the expected texts hold them
// exactly as written.
TEST(SafetyRules, NameMayHoldPlaceholders) {
  // Positional fields: the path, the name, an absent optional and false; only the path and name
  // matter here.
  const EntryInfo entry{"/Users/demo/Library/Caches/{}x{}", "{}x{}", std::nullopt, false};
  // Default state and no folder facts under a Caches path lead to the cache owner and description
  // checked below.
  const SafetyExplanation r = classify_safety(entry, "Developer", SystemState{}, nullptr);
  EXPECT_EQ(r.owner, "{}x{}");
  EXPECT_EQ(r.description, "Temporary cache for {}x{} — speeds up the app but contains no personal data");
}

// A default entry and an empty category must still classify, falling back to the unknown verdict.
TEST(SafetyRules, EmptyAndInvalidPathsStillClassify) {
  const SafetyExplanation empty = classify_safety(EntryInfo{}, "", SystemState{}, nullptr);
  EXPECT_EQ(empty.verdict, kUnknown);
  // With an empty name the description keeps only its fixed tail; the leading space shows the name
  // slot is empty.
  EXPECT_EQ(empty.description, " — review contents before removing");
  // The path does not exist and its last part holds bytes that are not valid text; reading the
  // entry must still yield a name, compared below with the exact bytes it becomes.
  const EntryInfo lossy = read_entry_info(std::filesystem::path("/nonexistent/Caches/\xff\xfe"));
  EXPECT_EQ(lossy.name, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // The Trash category falls back here, and the owner must equal the converted name.
  EXPECT_EQ(classify_safety(lossy, "Trash", SystemState{}, nullptr).owner, lossy.name);
}

}  // namespace
}  // namespace quorvane::scanner
