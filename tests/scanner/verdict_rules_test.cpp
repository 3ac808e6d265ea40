// Stage two: a record of a given level, with its path, category and facts ->
// rule, recommendation, action label, risk, confidence and evidence.
#include <gtest/gtest.h>

#include <set>

#include "classify_cases.h"
#include "scanner/classify.h"

namespace quorvane::scanner {
namespace {

using test::Facts;
using L = SafetyLevel;
using Lines = std::vector<std::string>;

// Picks which extra text field of the built verdict a case checks in its more list.
enum class F { WhyHere, Reasoning, Rebuild };

// One input record, given as path, category, level and facts, and the verdict expected from it.
// more lists any extra text fields to compare.
struct VerdictCase {
  std::string path;
  std::string category;
  SafetyLevel level;
  Facts facts;
  std::string rule;
  std::string recommendation;
  std::string action;
  std::string risk;
  int confidence;
  Lines evidence;  // empty: not checked
  // Pairs of a field and its exact expected text; empty by default.
  std::vector<std::pair<F, std::string>> more{};
};

// Default facts, with no age, process or git information set.
const Facts none{};
// A process-list line already trimmed and lowercased, the form parse_tasklist gives.
const Facts xcode{.tasks = {"xcode.exe                 4242 console"}};
// The recommendation and action labels that many cases share.
const std::string kClean = "Clean";
const std::string kReview = "Review First";
const std::string kCache = "Clean Cache";

// Cases grouped by rule. Confidence follows the evidence lines: A1 gives 99 with all three checks
// passed, 66 with two, 33 with one and 0 with none. V1 gives 99 when one of its two checks passes
// and 50 when none do. S1 gives 99 with no containers, 50 with docker and containers, and 75 with
// containers alone.
std::vector<VerdictCase> cases() {
  // The boundaries the cases pin down are A1 at age 180 fails and 200 passes, V1 at 90 fails and
  // 91 passes, V4 at 30 days fails and 31 passes, S16 at 7 fails and 8 passes, and S17 at 180
  // fails and 181 passes. Categories must match exactly: "downloads" falls to V4 and
  // "applications" falls to S16.
  return {
      // P1
      {R"(C:\Users\me\.ssh)", "Developer", L::Protected, none, "P1", "Do Not Touch", "", "Critical", 99,
       {"✓ System-critical component", "✓ Active dependency detected", "✓ Cannot be regenerated",
        "✓ Contains irreplaceable data"}},
      // A1: age, uncommitted changes, version control.
      {R"(C:\Users\demo\Documents\app)", "Documents", L::Archive,
       {.folder = true, .has_git = true, .age = 200, .on_remote = true}, "A1", "Archive", "Archive Project", "High", 99,
       {"✓ Not accessed in 200 days", "✓ No uncommitted changes", "✓ Has version control backup"},
       {{F::WhyHere, "This is your personal file/project stored on Documents."}}},
      {R"(C:\Users\demo\Documents\app)", "Documents", L::Archive,
       {.folder = true, .has_git = true, .age = 180, .on_remote = true}, "A1", "Archive", "Archive Project", "High", 66,
       {"✗ Recently accessed (180 days ago)", "✓ No uncommitted changes", "✓ Has version control backup"}},
      // A backup is claimed only where git showed every commit on a remote.
      {R"(C:\Users\demo\Documents\app)", "Documents", L::Archive, {.folder = true, .has_git = true, .age = 200}, "A1",
       "Archive", "Archive Project", "High", 66,
       {"✓ Not accessed in 200 days", "✓ No uncommitted changes",
        "✗ No remote copy confirmed — some commits may exist only in this folder"}},
      {R"(C:\Users\demo\Documents\app)", "Documents", L::Archive,
       {.folder = true, .has_git = true, .dirty = true, .age = 180}, "A1", "Archive", "Archive Project", "High", 0,
       {"✗ Recently accessed (180 days ago)", "✗ Has uncommitted changes",
        "✗ No remote copy confirmed — some commits may exist only in this folder"}},
      // What git did not answer is claimed neither way.
      {R"(C:\Users\demo\Documents\app)", "Documents", L::Archive,
       {.folder = true, .has_git = true, .dirty = true, .age = 200, .unanswered = true}, "A1", "Archive",
       "Archive Project", "High", 33,
       {"✓ Not accessed in 200 days", "✗ Could not check for uncommitted changes",
        "✗ No remote copy confirmed — some commits may exist only in this folder"}},
      {R"(C:\Users\demo\Desktop\movie.mkv)", "Desktop", L::Archive, none, "A1", "Archive", "Archive Project", "High",
       33, {"✗ Recently accessed (0 days ago)", "✓ No uncommitted changes", "✗ No version control detected"}},
      {R"(C:\Users\demo\Desktop\repo)", "Desktop", L::Archive, {.age = 400, .git_dir = true}, "A1", "Archive",
       "Archive Project", "High", 66, {}},
      {"/home/demo/Desktop/app", "Drill-down", L::Archive, none, "A1", "Archive", "Archive Project", "High", 33, {},
       {{F::WhyHere, "This is your personal file/project stored on Drill-down."}}},
      // V1 .. V4
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", L::Review, {.age = 90}, "V1", kReview, "Remove", "Medium",
       50, {"✗ Recently accessed (90 days ago)", "✗ Cannot be auto-regenerated"}},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Downloads", L::Review, {.age = 91}, "V1", kReview, "Remove", "Medium",
       99, {"✓ Not opened in 91 days", "✗ Cannot be auto-regenerated"}},
      {R"(C:\Users\demo\Downloads\CoreSimulator)", "Downloads", L::Review, none, "V1", kReview, "Remove", "Medium", 50,
       {"✗ Recently accessed (0 days ago)", "✗ Cannot be auto-regenerated"}},
      {R"(C:\Users\demo\Downloads\setup.exe)", "Drill-down", L::Review, {.age = 91}, "V4", kReview, "Remove",
       "Medium", 0, {}},
      {R"(C:\Users\demo\Downloads\setup.exe)", "downloads", L::Review, {.age = 91}, "V4", kReview, "Remove", "Medium",
       0, {}},
      {"/home/demo/Downloads/MacBackup/setup.exe", "Downloads", L::Review, {.age = 91, .drilled = true}, "V4", kReview,
       "Remove", "Medium", 0, {"✗ Recently modified", "✗ Purpose not fully determined"}},
      {R"(C:\Users\demo\Library\Developer\CoreSimulator)", "Developer", L::Review, xcode, "V2", kReview, kCache, "Low",
       66, {"✗ Xcode is currently open", "✓ Re-downloadable from Apple", "✓ No personal project data"}},
      {R"(C:\Users\demo\Library\Developer\CoreSimulator)", "Developer", L::Review, none, "V2", kReview, kCache, "Low",
       99, {"✓ Xcode is not running", "✓ Re-downloadable from Apple", "✓ No personal project data"}},
      {"/Users/demo/Library/Application Support/Notes", "Drill-down", L::Review, {.folder = true, .days = 45}, "V3",
       kReview, "Remove", "Medium", 99, {"✓ App is not running", "✓ Not modified in 45 days"},
       {{F::WhyHere, "Notes stores settings, login sessions, and local data here."}}},
      {"/Users/demo/Library/Application Support/Notes", "Drill-down", L::Review,
       {.tasks = {"notes.exe 1"}, .folder = true, .days = 3}, "V3", kReview, "Remove", "Medium", 0,
       {"✗ App is currently running", "✗ Recently modified (3 days ago)"}},
      {R"(C:\Users\demo\AppData\Roaming\Application Support\Notes)", "System Data", L::Review, none, "V4", kReview,
       "Remove", "Medium", 0, {"✗ Recently modified", "✗ Purpose not fully determined"},
       {{F::WhyHere, "Notes may contain important data. Review before deciding."}}},
      {R"(C:\Windows\Temp\x)", "System Data", L::Review, {.folder = true, .days = 31}, "V4", kReview, "Remove",
       "Medium", 99, {"✓ Not modified in 31 days", "✗ Purpose not fully determined"}},
      {R"(C:\Windows\Temp\x)", "System Data", L::Review, {.folder = true, .days = 30}, "V4", kReview, "Remove",
       "Medium", 0, {"✗ Recently modified", "✗ Purpose not fully determined"}},
      // S1, S2: the engine and container flags each decide their own line.
      {R"(C:\Users\demo\AppData\Local\Docker)", "Docker", L::Safe, none, "S1", kClean, kCache, "None", 99,
       {"✓ Docker is not running", "✓ Auto-generated cache — recreates on demand",
        "✓ No personal files — only downloaded images", "✓ No active dependencies"},
       {{F::Reasoning, "Regenerates automatically|No personal files inside|No active containers detected"}}},
      {R"(C:\Users\demo\AppData\Local\Docker\node_modules)", "Docker", L::Safe, {.docker = true, .containers = true},
       "S1", kClean, kCache, "Low", 50,
       {"✗ Active containers detected", "✓ Auto-generated cache — recreates on demand",
        "✓ No personal files — only downloaded images", "✗ Containers depend on this data"},
       {{F::Reasoning, "Regenerates automatically|No personal files inside|Active containers detected — stop them "
                       "first"}}},
      {R"(C:\Users\demo\AppData\Local\Docker)", "Docker", L::Safe, {.docker = true}, "S1", kClean, kCache, "None", 99,
       {"✓ No active containers", "✓ Auto-generated cache — recreates on demand",
        "✓ No personal files — only downloaded images", "✓ No active dependencies"}},
      {R"(C:\Users\demo\AppData\Local\Docker)", "Docker", L::Safe, {.containers = true}, "S1", kClean, kCache, "Low",
       75, {}},
      {R"(C:\Users\demo\proj\node_modules)", "Documents", L::Safe, {.npm_project = true}, "S2", kClean, kCache,
       "None", 99,
       {"✓ Contains only downloaded libraries", "✓ Your source code is in a separate folder",
        "✓ Rebuilds with 'npm install' in seconds", "✓ No login credentials or personal data"}},
      // In the user's own places a node_modules is npm's only with its project beside it.
      {"/home/demo/Documents/old-site/node_modules/x/.build/debug", "Documents", L::Safe, none, "S13", kClean, kCache,
       "None", 99, {}},
      // S3 .. S15
      {R"(C:\Users\demo\Library\Developer\Xcode\DerivedData)", "Developer", L::Safe, xcode, "S3", kClean, kCache,
       "None", 75,
       {"✗ Xcode is currently open", "✓ Auto-generated build cache — recreates on compile",
        "✓ No personal files — only compiled binaries", "✓ Source code stored separately"}},
      {R"(C:\Users\demo\.Trash\DerivedData)", "Developer", L::Safe, {.xcode_layout = true}, "S3", kClean, kCache,
       "None", 99, {}},
      {"/home/demo/.npm/_cacache", "Developer", L::Safe, none, "S4", kClean, kCache, "None", 99, {}},
      // Here "_cacache" follows a backslash: the fallback. No change age was
      // read, so none is printed and the check fails.
      {R"(C:\Users\demo\AppData\Local\npm-cache\_cacache)", "Developer", L::Safe, none, "S16", kClean, kCache, "None",
       66, {"✓ Regenerates automatically", "✓ No personal files detected", "✗ Recently modified"}},
      // A file's own change age.
      {R"(C:\Users\demo\AppData\Local\npm-cache\_cacache)", "Developer", L::Safe, {.change = 12}, "S16", kClean,
       kCache, "None", 99, {"✓ Regenerates automatically", "✓ No personal files detected", "✓ Not modified in 12 days"}},
      {"/home/demo/.cargo/registry", "Developer", L::Safe, none, "S5", kClean, kCache, "None", 99, {},
       {{F::WhyHere, "Cargo downloads crate source code from crates.io. This is the local cache of those "
                     "downloads."}}},
      {"/home/demo/proj/target/release", "Drill-down", L::Safe, none, "S6", kClean, kCache, "None", 99, {}},
      {"/Users/demo/Library/Caches/com.example.tool", "Drill-down", L::Safe,
       {.tasks = {"example tool.exe 1"}, .folder = true, .days = 3}, "S7", kClean, kCache, "None", 50,
       {"✗ App is currently running", "✓ Auto-generated cache — recreates on use", "✓ No personal files in cache data",
        "✗ Recently used (3 days ago)"},
       {{F::Reasoning, "Regenerates automatically|No personal files detected|No active processes using it|Backup "
                       "not required"}}},
      {"/Users/demo/Library/Caches/com.example.tool", "Drill-down", L::Safe, none, "S7", kClean, kCache, "None", 75,
       {"✓ App is not running", "✓ Auto-generated cache — recreates on use", "✓ No personal files in cache data",
        "✗ Recently modified"}},
      {"/Users/demo/Library/Caches/com.example.tool", "Drill-down", L::Safe, {.change = 20}, "S7", kClean, kCache,
       "None", 99,
       {"✓ App is not running", "✓ Auto-generated cache — recreates on use", "✓ No personal files in cache data",
        "✓ Not recently used (20 days)"}},
      {"/Users/demo/Library/Caches/com.", "Drill-down", L::Safe, {.tasks = {""}, .change = 9}, "S7", kClean, kCache, "None", 75,
       {}},
      {"/Users/demo/Library/Logs/x", "Drill-down", L::Safe, none, "S8", kClean, kCache, "None", 99, {}},
      {R"(C:\Users\demo\.Trash)", "Developer", L::Safe, none, "S9", kClean, "Remove", "Low", 99,
       {"✓ You already decided to delete these", "✓ No active use detected", "✓ Just occupying space unnecessarily"}},
      {R"(C:\Users\demo\CocoaPods\Specs)", "Developer", L::Safe, none, "S10", kClean, kCache, "None", 99, {}},
      {"/home/demo/.gradle/caches", "Developer", L::Safe, none, "S11", kClean, kCache, "None", 99, {}},
      {R"(C:\Users\demo\proj\__PYCACHE__)", "Documents", L::Safe, none, "S12", kClean, kCache, "None", 99, {}},
      {"/home/demo/p/.build/debug", "Drill-down", L::Safe, none, "S13", kClean, kCache, "None", 99, {}},
      {"/home/demo/.yarn/cache", "Developer", L::Safe, none, "S14", kClean, kCache, "None", 99, {}},
      {R"(C:\Users\demo\Saved Application State\x)", "Drill-down", L::Safe, none, "S15", kClean, kCache, "None", 99,
       {"✓ Contains only UI state", "✓ Recreated instantly", "✓ No personal data", "✓ Zero functionality impact"}},
      // S16, S17: the fallbacks split on the exact category "Applications".
      {R"(C:\Users\demo\AppData\Local\Temp\foo)", "System Data", L::Safe, {.folder = true, .days = 7}, "S16", kClean,
       kCache, "None", 66, {"✓ Regenerates automatically", "✓ No personal files detected", "✗ Recently modified"},
       {{F::WhyHere, "foo stores cached data here that accumulates over time."}}},
      {R"(C:\Users\demo\AppData\Local\Temp\foo)", "System Data", L::Safe, {.folder = true, .days = 8}, "S16", kClean,
       kCache, "None", 99, {"✓ Regenerates automatically", "✓ No personal files detected", "✓ Not modified in 8 days"}},
      {R"(C:\Program Files\Zoom)", "applications", L::Safe, none, "S16", kClean, kCache, "None", 66, {}},
      {R"(C:\Program Files\Zoom)", "Applications", L::Safe, {.age = 180}, "S17", kClean, "Remove", "Low", 66,
       {"✗ Recently used (180 days ago)", "✓ Can be re-downloaded anytime", "✓ App data stored separately"},
       {{F::WhyHere, "You installed Zoom at some point. It takes up space whether you use it or not."}}},
      {R"(C:\Program Files\Zoom)", "Applications", L::Safe, {.age = 181}, "S17", kClean, "Remove", "Low", 99,
       {"✓ Not opened in 181 days", "✓ Can be re-downloaded anytime", "✓ App data stored separately"}},
      {R"(C:\Program Files\Zoom)", "Applications", L::Safe, none, "S17", kClean, "Remove", "Low", 66,
       {"✗ Recently used (0 days ago)", "✓ Can be re-downloaded anytime", "✓ App data stored separately"}},
  };
}

// Joins the lines with "|" between them and none before the first: {"a", "b"} gives "a|b", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

TEST(VerdictRules, TableOfCases) {
  for (const VerdictCase& c : cases()) {
    SCOPED_TRACE(c.path + " [" + c.category + "] " + c.rule);
    // The test helpers turn the case's facts into the entry, the system state and an optional
    // folder description.
    const EntryInfo entry = test::entry_of(c.path, c.facts);
    const SystemState state = test::state_of(c.facts);
    const auto dir = test::dir_of(c.facts);
    // Only the safety level is set on the input, so every other field of the result must come from
    // build_verdict.
    SafetyExplanation input;
    input.safety = c.level;
    // The rule id is checked on its own first, so a wrong rule is reported apart from any wrong
    // text it causes.
    EXPECT_EQ(verdict_rule_id(input, entry, c.category), c.rule);
    // With no folder facts, build_verdict gets a null folder pointer.
    const SafetyExplanation r = build_verdict(input, entry, c.category, state, dir ? &*dir : nullptr);
    EXPECT_EQ(r.recommendation, c.recommendation);
    EXPECT_EQ(r.action_label, c.action);
    EXPECT_EQ(r.risk_level, c.risk);
    EXPECT_EQ(r.confidence, c.confidence);
    // A case with an empty evidence list skips this comparison.
    if (!c.evidence.empty()) {
      EXPECT_EQ(r.evidence, c.evidence);
    }
    // Each listed field is compared as text. The reasoning lines are joined with "|" so a single
    // string can express the whole list.
    for (const auto& [field, want] : c.more) {
      switch (field) {
        case F::WhyHere: EXPECT_EQ(r.why_here, want); break;
        case F::Reasoning: EXPECT_EQ(joined(r.reasoning), want); break;
        case F::Rebuild: EXPECT_EQ(r.time_to_rebuild, want); break;
      }
    }
    // The general checks get both the verdict rule and the rule safety_rule_id derives from the
    // same inputs, plus whether the facts mark the work as dirty.
    test::expect_invariants(c.path, r, {c.rule, std::string(safety_rule_id(entry, c.category, state, dir ? &*dir : nullptr))},
                            c.facts.dirty);
  }
}

// The expected set is P1, A1, V1 to V4 and S1 to S17, 23 ids in all. Each one must appear as the
// rule of at least one table case.
TEST(VerdictRules, EveryRuleHasACase) {
  std::set<std::string> seen;
  for (const VerdictCase& c : cases()) seen.insert(c.rule);
  std::vector<std::string> all = {"P1", "A1", "V1", "V2", "V3", "V4"};
  for (int i = 1; i <= 17; ++i) all.push_back("S" + std::to_string(i));
  for (const auto& id : all) EXPECT_TRUE(seen.count(id)) << id;
}

TEST(VerdictRules, SharedTexts) {
  SafetyExplanation safe;
  safe.safety = SafetyLevel::Safe;
  // The texts shared by a Safe verdict, with the null folder pointer and an empty system state.
  const auto s = build_verdict(safe, EntryInfo{"/x/y", "y", 1, false}, "Developer", SystemState{}, nullptr);
  EXPECT_EQ(s.why_recommended,
            "Quorvane verified this data regenerates automatically, contains no personal files, and has no active "
            "dependencies. Cleaning reclaims space with zero permanent loss.");
  EXPECT_EQ(s.what_if_wrong,
            "If our analysis is wrong, the Recovery Vault keeps this data for 14 days. You can restore it with one "
            "click.");
  SafetyExplanation review;
  // review is left at its default safety level, and gets the what_if_wrong text that keeps the
  // data in the Recovery Vault until confirmed.
  const auto r = build_verdict(review, EntryInfo{"/x/y", "y", 1, false}, "Developer", SystemState{}, nullptr);
  EXPECT_EQ(r.what_if_wrong,
            "If you still need this data, it remains in the Recovery Vault. Nothing is permanently deleted without "
            "your explicit confirmation.");
  SafetyExplanation prot;
  prot.safety = SafetyLevel::Protected;
  const auto p = build_verdict(prot, EntryInfo{"/x/y", "y", 1, false}, "Developer", SystemState{}, nullptr);
  // A Protected verdict says removal is not allowed instead of offering recovery.
  EXPECT_EQ(p.what_if_wrong, "N/A — Quorvane will not allow removal of this item.");
}

// A second run replaces the advisory lists; it never appends to them.
TEST(VerdictRules, ListsAreReplaced) {
  SafetyExplanation r;
  r.safety = SafetyLevel::Safe;
  const EntryInfo e{"/home/demo/.yarn/cache", "cache", 1, false};
  // The result of the first run is fed back as the input of the second, so any list that was
  // appended to would grow.
  r = build_verdict(r, e, "Developer", SystemState{}, nullptr);
  const auto once = r.evidence;
  r = build_verdict(r, e, "Developer", SystemState{}, nullptr);
  EXPECT_EQ(r.evidence, once);
  // The reasoning still holds four lines after two runs.
  EXPECT_EQ(r.reasoning.size(), 4u);
}

}  // namespace
}  // namespace quorvane::scanner
