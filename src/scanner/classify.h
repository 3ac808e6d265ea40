#pragma once
// The two classification stages. Stage one (`classify_safety`) decides from
// where an item lies how safe it is to remove and explains why; stage two
// (`build_verdict`) turns that judgement into advice without changing it.
//
// Both stages are pure functions of text and facts: the path text, the item's
// name, its category, the scan's SystemState, the folder facts and the entry's
// own facts (access age, ".git" inside). They touch no file, so the rules can
// be tested with Windows-form paths anywhere. The caller reads the entry's
// facts with `read_entry_info` BEFORE it walks the entry: listing a folder
// updates its access time on Linux (relatime), so an age read after the walk
// would always be 0 days. The same age belongs in the item's
// `last_accessed_days`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/records.h"
#include "scanner/system_state.h"

namespace quorvane::scanner {

// The classification record: the 21 explanation fields of a ScanItem.
// Stage one fills it from the default below, stage two completes it.
struct SafetyExplanation {
  std::string description;
  std::string impact;
  std::string recovery_method;
  std::string owner;
  std::string verdict;
  std::string verdict_reason;
  std::vector<std::string> depends_on;
  std::string clean_command;
  std::string recommendation;
  std::string action_label;
  std::string risk_level;
  std::string time_to_rebuild;
  std::string side_effects;
  std::string why_here;
  std::vector<std::string> reasoning;
  std::vector<std::string> evidence;
  std::string why_recommended;
  std::string what_if_wrong;
  SafetyLevel safety = SafetyLevel::Review;
  std::uint8_t safety_score = 0;
  std::uint8_t confidence = 0;
};

// Copies the 21 classification fields into the item, unchanged.
void apply_explanation(ScanItem& item, const SafetyExplanation& record);

// git's answer about the repositories a folder holds, as DirFacts carry it
// for a scanned folder.
struct GitAnswer {
  bool dirty = false;       // DirFacts::git_dirty
  bool unanswered = false;  // DirFacts::git_unanswered
  bool on_remote = false;   // DirFacts::git_on_remote
  // The folder is or holds a repository: its own ".git", one git was asked
  // about below it, or a bare repository. Its commits are the user's work
  // unless `on_remote` holds.
  bool repository = false;
  bool other_vcs = false;  // DirFacts::git_other_vcs
  bool unreached = false;  // DirFacts::walk_unreached
  // A file of the folder lies in no repository: version control backs up
  // only part of it, whatever git says of its repositories.
  bool loose_files = false;
  // Where some were left unasked (more than are asked, or the command's
  // budget for programs spent): how many of the `repositories_met`
  // repositories git gave no answer for. 0 otherwise.
  std::size_t unchecked = 0;
  std::size_t repositories_met = 0;
};

// What the rules need to know about the entry itself.
struct EntryInfo {
  std::string path;  // path text: lossy UTF-8, the platform's separators kept
  std::string name;  // last component, as written; "" for a root or ".."
  std::optional<std::uint64_t> access_age_days;  // age_in_days of the entry
  bool has_git_dir = false;                       // has_git_dir of the entry
  // Days since the newest modification the entry is known by: a file's own,
  // a walked folder's newest inside. A time in the future counts as 0: it is
  // a change now, never an absent one. None when nothing could be read.
  std::optional<std::uint64_t> change_age_days{};
  // A walked folder only: days since the newest access or modification of a
  // file inside it (0 for a time in the future). A folder's own access time
  // says nothing about its files being used.
  std::optional<std::uint64_t> inside_use_days{};
  // The text the path patterns see: the part of `path` below the home (or
  // below the scan location, for one outside the home), from the separator
  // that follows it. The folders above the home are the machine's layout,
  // not what the entry is. None: the whole path.
  std::optional<std::string> below{};
  // Whether the folder that holds the outermost node_modules (a whole folder
  // name) of the text the patterns see also holds a file npm rebuilds that
  // folder from: a package.json or a lock file.
  bool npm_project = false;
  // Whether the outermost DerivedData folder (a whole folder name) of the
  // text the patterns see has Xcode's own layout: its module cache holding
  // what Xcode compiles there, or a project's folder with the info.plist
  // naming its workspace beside its Build or Index folder.
  bool xcode_layout = false;
  // Whether the entry is, or lies in, something that Gradle does not make in
  // the project's ".gradle" folder it lies in (one with a Gradle project
  // beside it), or is that folder while it holds such a thing.
  bool gradle_project_foreign = false;
  // Whether the entry is, or (for a walked or drilled folder) holds, a
  // credential file (`is_credential_file`).
  bool holds_credentials = false;
  // When the text the patterns see lies in a ".gradle" folder with no Gradle
  // project beside it (a Gradle home, wherever it lies): the name, as
  // written, of the child of that folder the entry is or lies in; "" for the
  // folder itself.
  std::optional<std::string> gradle_home_child{};
  // A drill-down child, not an entry the location itself lists.
  bool drilled = false;
  // A drilled folder (which has no DirFacts): git's answer about the
  // repositories it holds, when it holds any.
  std::optional<GitAnswer> git{};
  // The entry is laid out as a git folder of its own (a bare repository):
  // commits and nothing else, with no work tree for git to be asked about.
  bool bare_repository = false;
};

// git's answer as both stages read it: the folder facts', else the entry's
// own; nothing uncommitted and no remote when neither was asked. A bare
// repository is one, never shown on a remote.
GitAnswer git_answer(const EntryInfo& entry, const DirFacts* dir_facts);

// The part of `path` below `base` (both path texts), from the separator
// that follows `base`; none when `path` does not lie below it.
std::optional<std::string> text_below(std::string_view path, std::string_view base);

// Whether the category is one of the user's own places: Desktop, Documents,
// Downloads, Music and Videos hold what the user put there.
bool is_own_place(std::string_view category);

// Whether a path pattern of the rules holds for the lower-cased text the
// patterns see. Elsewhere a pattern is a plain substring; in the user's own
// places it holds only where it names a tool's own folder, as that whole
// folder name (path_patterns.h lists them), with a folder below it where the
// pattern ends in a separator, and never on a generic folder word or a
// fragment of a longer name.
bool pattern_holds(std::string_view text_lower, std::string_view pattern, bool own_place);

// The same for the entry whose pattern text `text_lower` is, with the
// tool's own mark in every place: a node_modules is npm's folder only with
// its project beside it and never inside an installed application, a
// DerivedData folder Xcode's only where Xcode keeps it (never in the own
// places) or with Xcode's own layout.
bool entry_pattern_holds(const EntryInfo& entry, std::string_view text_lower, std::string_view pattern,
                         bool own_place);

// The lower-cased text the path patterns of both stages are tested on.
std::string pattern_text(const EntryInfo& entry);

// Reads the path's text, name, access age, ".git" probe and, for anything
// but a folder, its change age, the text the patterns see (below
// `pattern_base`, when one is given) and whether npm's project lies beside
// its node_modules. Call it before anything lists or walks the entry.
EntryInfo read_entry_info(const std::filesystem::path& path, std::string_view pattern_base = {});

// The age the rules grade an entry's use by: its own access age, or for a
// walked folder the newest use of anything inside when that is newer. An
// own access time that cannot be read gives 0, the youngest band.
std::uint64_t use_age(const EntryInfo& entry);

// The age an item shows as its last access: the one the rules graded it by;
// none when no access time could be read at all.
std::optional<std::uint64_t> shown_access_age(const EntryInfo& entry);

// The change age the texts may print: the folder facts' when they are
// handed in, else the entry's own; none when no time could be read.
std::optional<std::uint64_t> change_age(const EntryInfo& entry, const DirFacts* dir_facts);

// Whole days from a file time to now; 0 for a time in the future.
std::uint64_t days_since_or_now(std::chrono::system_clock::time_point then);

// The name the rules see: the last component's text, "" for a root or "..".
std::string entry_name(const std::filesystem::path& path);

// Stage one. `dir_facts` is null for files and drill-down children.
SafetyExplanation classify_safety(const EntryInfo& entry, std::string_view category,
                                  const SystemState& state, const DirFacts* dir_facts);

// Stage two: completes the record in place and hands it back.
SafetyExplanation build_verdict(SafetyExplanation record, const EntryInfo& entry,
                                std::string_view category, const SystemState& state,
                                const DirFacts* dir_facts);

// Which rule of each stage decides ("R1".."R28"; "P1", "A1", "V1".."V4",
// "S1".."S17"). The stages themselves use these.
std::string_view safety_rule_id(const EntryInfo& entry, std::string_view category,
                                const SystemState& state, const DirFacts* dir_facts);
std::string_view verdict_rule_id(const SafetyExplanation& record, const EntryInfo& entry,
                                 std::string_view category);

// Whether any line contains the pattern, lower-cased (the lines are expected
// lower-case already, as tasklist_lines are). An empty pattern is in every line.
bool any_line_contains(const std::vector<std::string>& lines, std::string_view pattern);

// Whole days since the path's last access (links followed); none when the
// metadata cannot be read or the time lies in the future.
std::optional<std::uint64_t> age_in_days(const std::filesystem::path& path);

// Whether the regular file `at_name` of `dirfd`, whose own name is `name`,
// is a credential file: known by its name and by what it holds (npm's or
// pip's configuration with a token or password, Gradle's properties with a
// secret, netrc files, git's stored credentials, a cloud tool's keys, a Java
// key store by its format), never by its name alone. Names that are none
// cost a comparison; it is read without moving its access time.
bool is_credential_file(int dirfd, const char* at_name, std::string_view name);

// Whether the path joined with ".git" exists (file or folder, links followed).
bool has_git_dir(const std::filesystem::path& path);

// Whether the folder is laid out as a git folder: a HEAD file beside the
// "objects" and "refs" folders (links followed).
bool is_bare_repository(const std::filesystem::path& path);

// The process-list key of a lower-cased name: "com." removed, '.' -> ' '.
std::string running_app_key(std::string_view name_lower);

// The display name of an application from a folder or file name.
std::string friendly_app_name(std::string_view name);

}  // namespace quorvane::scanner
