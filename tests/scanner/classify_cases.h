#pragma once
// Shared pieces of the classification tests: the facts of one case and how
// they become the inputs of the two stages.
#include <optional>
#include <string>
#include <vector>

#include "scanner/classify.h"

namespace quorvane::scanner::test {

struct Facts {
  std::vector<std::string> tasks{};  // tasklist lines, already lower-case
  bool docker = false;
  bool containers = false;
  bool folder = false;  // folder facts present
  std::optional<std::uint64_t> days{};
  bool has_git = false;
  bool dirty = false;
  std::optional<std::uint64_t> age{};  // the entry's own access age
  bool git_dir = false;                // ".git" inside the entry
  std::optional<std::uint64_t> change{};  // a file's or drill-down child's own change age
  std::optional<std::uint64_t> inside{};  // newest use of anything inside a walked folder
  bool on_remote = false;                 // git showed every commit on a remote
  bool unanswered = false;                // `dirty` only because git gave no answer
  bool npm_project = false;               // a package.json or lock file beside the path's node_modules
  bool drilled = false;                   // a drill-down child
  bool xcode_layout = false;              // the path's DerivedData folder has Xcode's own layout
};

// The name as the rules see it: the text after the last separator of either kind.
inline std::string name_of(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

inline EntryInfo entry_of(const std::string& path, const Facts& f) {
  EntryInfo e{path, name_of(path), f.age, f.git_dir, f.change, f.inside};
  e.npm_project = f.npm_project;
  e.drilled = f.drilled;
  e.xcode_layout = f.xcode_layout;
  return e;
}

// The confirmation text: what protects the user when an item is advised
// to be reviewed or archived.
inline const std::string kConfirmation =
    "If you still need this data, it remains in the Recovery Vault. Nothing is permanently deleted without your "
    "explicit confirmation.";

inline SystemState state_of(const Facts& f) { return SystemState{f.tasks, f.docker, f.containers}; }

inline std::optional<DirFacts> dir_of(const Facts& f) {
  if (!f.folder) return std::nullopt;
  DirFacts d;
  d.days_since_newest_change = f.days;
  d.has_git = f.has_git;
  d.git_dirty = f.dirty;
  d.git_on_remote = f.on_remote;
  d.git_unanswered = f.unanswered;
  return d;
}

}  // namespace quorvane::scanner::test

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorvane::scanner::test {

// Rules whose every pattern holds "/": they can never decide a path written
// with "\" only.
inline const std::set<std::string>& slash_only_rules() {
  static const std::set<std::string> rules = {"R1",  "R5",  "R9",  "R10", "R12", "R13", "R15", "R16",
                                              "R17", "R19", "R22", "V3",  "S4",  "S5",  "S6",  "S7",
                                              "S8",  "S11", "S13", "S14"};
  return rules;
}

inline bool windows_form(const std::string& path) {
  return path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
}

inline std::string_view expected_recommendation(SafetyLevel level) {
  switch (level) {
    case SafetyLevel::Safe: return "Clean";
    case SafetyLevel::Review: return "Review First";
    case SafetyLevel::Archive: return "Archive";
    case SafetyLevel::Protected: return "Do Not Touch";
  }
  return "";
}

// What holds for every completed record, whatever rules decided it.
inline void expect_invariants(const std::string& path, const SafetyExplanation& r,
                              const std::vector<std::string>& rules, bool git_dirty = false) {
  // The user's own files are never advised as regenerating cache: a Safe
  // download, or a folder with uncommitted work, takes the Review advice.
  const bool own = git_dirty || std::find(rules.begin(), rules.end(), "R26") != rules.end();
  EXPECT_EQ(r.recommendation,
            own && r.safety == SafetyLevel::Safe ? "Review First" : expected_recommendation(r.safety));
  if (git_dirty) {
    EXPECT_NE(r.recommendation, "Clean");
  }
  EXPECT_EQ(r.action_label.empty(), r.safety == SafetyLevel::Protected);
  EXPECT_LE(r.confidence, 99);
  EXPECT_LE(r.safety_score, 10);
  const std::vector<std::string> texts = {r.description,  r.impact,          r.recovery_method, r.owner,
                                          r.verdict,      r.verdict_reason,  r.clean_command,   r.recommendation,
                                          r.action_label, r.risk_level,      r.time_to_rebuild, r.side_effects,
                                          r.why_here,     r.why_recommended, r.what_if_wrong};
  for (const auto& t : texts) EXPECT_EQ(t.find("{}"), std::string::npos) << t;
  for (const auto* list : {&r.depends_on, &r.reasoning, &r.evidence})
    for (const auto& t : *list) EXPECT_EQ(t.find("{}"), std::string::npos) << t;
  for (const auto& line : r.evidence)
    EXPECT_TRUE(line.rfind("✓ ", 0) == 0 || line.rfind("✗ ", 0) == 0) << line;
  EXPECT_FALSE(r.evidence.empty());
  EXPECT_FALSE(r.reasoning.empty());
  for (const auto* t : {&r.risk_level, &r.time_to_rebuild, &r.side_effects, &r.why_here, &r.why_recommended,
                        &r.what_if_wrong})
    EXPECT_FALSE(t->empty());
  if (windows_form(path)) {
    for (const auto& rule : rules) EXPECT_FALSE(slash_only_rules().count(rule)) << rule << " fired on " << path;
  }
}

}  // namespace quorvane::scanner::test
