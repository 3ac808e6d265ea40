// Stage two: the verdict builder. It completes the record that the safety
// rules made, branching on the safety level they chose; it never changes
// what they decided (level, score, explanation, owner, verdict, dependencies,
// clean command).
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scanner/categories.h"
#include "scanner/classify.h"
#include "scanner/path_patterns.h"
#include "scanner/safety_texts.h"
#include "scanner/verdict_texts.h"

namespace quorvane::scanner {

namespace {

namespace p = pattern;
namespace t = verdict_text;
using platform::fill;
using platform::format_uint;

// Everything one rule builder reads about one item, gathered once per build_verdict call so every
// path test sees the same lower-cased text and place flag. The first four members are references
// or a pointer to the caller's objects, so a Context must not outlive the arguments it was built
// from.
struct Context {
  const EntryInfo& entry;
  std::string_view category;
  const SystemState& state;
  // May be null: verdict_rule_id builds its Context with no facts.
  const DirFacts* facts;
  std::string path_lower;  // the text the path patterns see
  bool own_place;

  // path_lower and own_place are computed here, once, rather than on every pattern test; the Safe
  // chain alone can test up to eighteen patterns for one item.
  Context(const EntryInfo& e, std::string_view c, const SystemState& s, const DirFacts* f)
      : entry(e), category(c), state(s), facts(f), path_lower(pattern_text(e)), own_place(is_own_place(c)) {}

  // Tests one pattern against the precomputed lower-cased text, handing the own-place flag through
  // to entry_pattern_holds.
  bool path_has(std::string_view pat) const { return entry_pattern_holds(entry, path_lower, pat, own_place); }
  // A process list that did not come counts every application as running.
  bool xcode_running() const { return !state.tasklist_answered || any_line_contains(state.tasklist_lines, p::kXcode); }
  // The entry's name is lower-cased, mapped by running_app_key, then searched for in every
  // tasklist line; a tasklist that gave no whole answer makes this true, so the "not running"
  // checks of v3 and s7 fail.
  bool app_running() const {
    return !state.tasklist_answered ||
           any_line_contains(state.tasklist_lines, running_app_key(platform::to_lower(entry.name)));
  }
  // Where a probe gave no answer the cautious reading stands, but the line
  // says it could not be checked rather than what was seen.
  std::string app_running_line() const {
    // Used only as the fail line of a running-application check, so it is shown only when that
    // check fails, and it names an unchecked list apart from a seen process.
    return std::string(state.tasklist_answered ? t::kAppRunning : t::kAppUnchecked);
  }
  std::string xcode_open_line() const {
    return std::string(state.tasklist_answered ? t::kXcodeOpen : t::kXcodeUnchecked);
  }
  // Days since last use; the rules compare it with 181 (a1, s17) and 91 (v1), and it is formatted
  // into the evidence lines either way.
  std::uint64_t access_age() const { return use_age(entry); }
  // Days since the newest change: the folder's facts, or a file's or a
  // drill-down child's own; none when no time could be read, and then no
  // check on it passes.
  std::optional<std::uint64_t> change_days() const { return change_age(entry, facts); }
  // Read by takes_review_advice; the git answer is looked up again on each call, not cached.
  bool git_dirty() const { return git_answer(entry, facts).dirty; }
};

// Whether the day count is known and at least `min_days`.
bool at_least(std::optional<std::uint64_t> days, std::uint64_t min_days) { return days && *days >= min_days; }
// An empty text for an unknown day count. v3 and s7 then choose a fail line without a number; v4
// and s16 put it into their pass line, which at_least keeps from showing when the count is
// unknown.
std::string day_text(std::optional<std::uint64_t> days) { return days ? format_uint(*days) : std::string(); }

// The evidence lines of a rule with its checks: a check's line begins "✓ "
// when it passes and "✗ " when it fails; a fixed line is shown but is no check.
class Evidence {
 public:
  // Exactly one of the two lines is kept, but every call counts toward the total, so a failed
  // check lowers the confidence.
  void check(bool passed, std::string pass_line, std::string fail_line) {
    lines_.push_back(passed ? std::move(pass_line) : std::move(fail_line));
    ++total_;
    if (passed) ++passed_;
  }
  // A check that always passes: it raises both counts, so it adds to confidence as well as showing
  // a line.
  void pass(std::string_view line) { check(true, std::string(line), {}); }
  // Shown but never counted: fixed lines do not change the confidence share.
  void fixed(std::string_view line) { lines_.emplace_back(line); }

  // The share of passed checks, never 100.
  std::uint8_t confidence() const {
    // No checks at all gives 0, not a division by zero.
    if (total_ == 0) return 0;
    // Integer division truncates, and the cap turns a full pass into 99: 3 of 4 gives 75, 2 of 3
    // gives 66, 4 of 4 gives 99, 0 of 1 gives 0.
    return static_cast<std::uint8_t>(std::min(99, 100 * passed_ / total_));
  }
  // Moves the lines out; advise calls it once, after reading confidence, which depends only on the
  // counters.
  std::vector<std::string> take_lines() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  int passed_ = 0;
  int total_ = 0;
};

// Copies each view into an owned string, in order.
std::vector<std::string> list(std::initializer_list<std::string_view> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// Writes the eleven advisory fields; each replaces what was there.
void advise(SafetyExplanation& r, std::string_view recommendation, std::string_view action, std::string_view risk,
            std::string_view rebuild, std::string side_effects, std::string why_here,
            std::vector<std::string> reasoning, Evidence evidence, std::string_view why, std::string_view if_wrong,
            std::optional<std::uint8_t> confidence = std::nullopt) {
  // Every field is assigned, so what the safety rules wrote here before is replaced, while level,
  // score, verdict and the other decided fields are untouched.
  r.recommendation = std::string(recommendation);
  r.action_label = std::string(action);
  r.risk_level = std::string(risk);
  r.time_to_rebuild = std::string(rebuild);
  r.side_effects = std::move(side_effects);
  r.why_here = std::move(why_here);
  r.reasoning = std::move(reasoning);
  // An explicit confidence wins over the evidence share; only v1 passes one.
  r.confidence = confidence.value_or(evidence.confidence());
  r.evidence = evidence.take_lines();
  r.why_recommended = std::string(why);
  r.what_if_wrong = std::string(if_wrong);
}

// An owned copy of a text constant, for parameters that take std::string.
std::string s(std::string_view v) { return std::string(v); }

// Safe rules whose checks all pass: four fixed lines, a clean-cache action.
void clean_cache(SafetyExplanation& r, std::string_view rebuild, std::string_view side_effects,
                 std::string why_here, std::initializer_list<std::string_view> evidence,
                 std::initializer_list<std::string_view> reasoning) {
  // Every line is a passing check, so four lines give 4 of 4, capped at 99.
  Evidence e;
  for (std::string_view line : evidence) e.pass(line);
  advise(r, t::kClean, t::kActionCleanCache, t::kRiskNone, rebuild, s(side_effects), std::move(why_here),
         list(reasoning), std::move(e), t::kRegenerates, t::kVaultKeeps);
}

// Protected items get no action label, critical risk, and four passing lines, hence confidence 99.
void p1(SafetyExplanation& r, const Context&) {
  Evidence e;
  for (auto line : {t::kP1Evidence1, t::kP1Evidence2, t::kP1Evidence3, t::kP1Evidence4}) e.pass(line);
  advise(r, t::kDoNotTouch, "", t::kRiskCritical, t::kP1Rebuild, s(t::kP1SideEffects), s(t::kP1WhyHere),
         list({t::kP1Reason1, t::kP1Reason2, t::kP1Reason3}), std::move(e), t::kP1Why, t::kP1WhatIfWrong);
}

// Archive advice: three checks on age, uncommitted work and a remote backup decide the confidence.
void a1(SafetyExplanation& r, const Context& c) {
  const GitAnswer git = git_answer(c.entry, c.facts);
  // Repositories below the folder are version control too.
  const bool has_git = git.repository;
  const bool git_dirty = git.dirty;
  // What git did not answer is neither claimed as changes nor as none; a
  // backup is claimed only where git showed every commit on a remote.
  const bool unanswered = git.unanswered;
  const bool on_remote = git.on_remote;
  // The same age value feeds both the threshold and the text, so the line and the outcome agree.
  const std::string age = format_uint(c.access_age());
  Evidence e;
  // 181 days or more passes; 180 fails and shows the recently-accessed text.
  e.check(c.access_age() >= 181, fill(t::kNotAccessedDays, {age}), fill(t::kRecentlyAccessed, {age}));
  e.check(!git_dirty, s(t::kNoUncommitted), s(unanswered ? t::kUncommittedUnchecked : t::kHasUncommitted));
  // A backup is claimed only of a folder whose every file lies in a
  // repository git showed on a remote: files beside the repositories have none.
  e.check(has_git && on_remote && !git.loose_files, s(t::kHasVersionControl),
          s(has_git && !on_remote ? t::kCommitsOnlyHere : t::kNoVersionControl));
  advise(r, t::kArchive, t::kActionArchiveProject, t::kRiskHigh, t::kA1Rebuild, s(t::kA1SideEffects),
         fill(t::kA1WhyHere, {c.category}), list({t::kA1Reason1, t::kA1Reason2, t::kA1Reason3}), std::move(e),
         t::kA1Why, t::kStillInVault);
}

// Whether the safety rules kept the item for its uncommitted work.
bool kept_for_uncommitted_work(const SafetyExplanation& r) {
  // Exact comparisons with the three verdict texts the safety rules write when they keep an item
  // for its work.
  return r.verdict == safety_text::kR25VerdictDirty || r.verdict == safety_text::kR25VerdictUnanswered ||
         r.verdict == safety_text::kUnreachedVerdict;
}

// Each branch records one failed check, plus at most one fixed line, so the confidence is always
// 0. Only the reasoning and texts differ.
void v0(SafetyExplanation& r, const Context& c) {
  const bool unanswered = r.verdict == safety_text::kR25VerdictUnanswered;
  // Checked first, so an unreached item gets this advice even when git also did not answer.
  if (r.verdict == safety_text::kUnreachedVerdict) {
    Evidence e;
    e.check(false, {}, s(t::kUnreachedCheck));
    advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskHigh, t::kA1Rebuild, s(t::kV0SideEffects),
           fill(t::kV0WhyHereUnreached, {c.entry.name}),
           list({t::kV0ReasonUnreached, t::kV0ReasonUnreached2, t::kV0ReasonUnreached3}), std::move(e),
           t::kV0WhyUnreached, t::kStillInVault);
    return;
  }
  // Another version-control system with an unanswered git check gets its own texts; a dirty git
  // folder falls through to the last branch.
  if (unanswered && git_answer(c.entry, c.facts).other_vcs) {
    Evidence e;
    e.check(false, {}, s(t::kUncommittedUnchecked));
    e.fixed(t::kCannotRegenerateCheck);
    advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskHigh, t::kA1Rebuild, s(t::kV0SideEffects),
           fill(t::kV0WhyHereOtherVcs, {c.entry.name}), list({t::kV0ReasonOtherVcs, t::kA1Reason2, t::kV0Reason3}),
           std::move(e), t::kV0WhyOtherVcs, t::kStillInVault);
    return;
  }
  Evidence e;
  e.check(false, {}, s(unanswered ? t::kUncommittedUnchecked : t::kHasUncommitted));
  e.fixed(t::kCannotRegenerateCheck);
  advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskHigh, t::kA1Rebuild, s(t::kV0SideEffects),
         fill(t::kV0WhyHere, {c.entry.name}),
         list({unanswered ? t::kV0ReasonUnanswered : t::kV0ReasonDirty, t::kA1Reason2, t::kV0Reason3}), std::move(e),
         unanswered ? t::kV0WhyUnanswered : t::kV0WhyDirty, t::kStillInVault);
}

// Downloads advice with its confidence set explicitly: 99 when unopened for 91 days or more, 50
// otherwise. The evidence share alone would give 0.
void v1(SafetyExplanation& r, const Context& c) {
  const bool old = c.access_age() >= 91;
  const std::string age = format_uint(c.access_age());
  Evidence e;
  e.check(old, fill(t::kNotOpenedDays, {age}), fill(t::kRecentlyAccessed, {age}));
  e.fixed(t::kCannotRegenerateCheck);
  // Half confidence for a recent download: the age is the only check.
  advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskMedium, t::kV1Rebuild, s(t::kV1SideEffects),
         s(t::kV1WhyHere), list({t::kV1Reason1, t::kV1Reason2, t::kV1Reason3}), std::move(e), t::kV1Why,
         t::kStillInVault, static_cast<std::uint8_t>(old ? 99 : 50));
}

// Two passes plus the Xcode check: 99 when Xcode is not running, 66 when it is or when the list
// did not come.
void v2(SafetyExplanation& r, const Context& c) {
  Evidence e;
  e.check(!c.xcode_running(), s(t::kXcodeNotRunning), c.xcode_open_line());
  e.pass(t::kV2Evidence2);
  e.pass(t::kV2Evidence3);
  advise(r, t::kReviewFirst, t::kActionCleanCache, t::kRiskLow, t::kV2Rebuild, s(t::kV2SideEffects),
         s(t::kV2WhyHere), list({t::kV2Reason1, t::kV2Reason2, t::kV2Reason3}), std::move(e), t::kV2Why,
         t::kStillInVault);
}

// Two checks: running application and 31 days unchanged. An unknown change time fails the age
// check, leaving at most 50.
void v3(SafetyExplanation& r, const Context& c) {
  const auto days = c.change_days();
  const std::string d = day_text(days);
  Evidence e;
  e.check(!c.app_running(), s(t::kAppNotRunning), c.app_running_line());
  e.check(at_least(days, 31), fill(t::kNotModifiedDays, {d}),
          days ? fill(t::kRecentlyModifiedDays, {d}) : s(t::kRecentlyModified));
  advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskMedium, t::kV3Rebuild, s(t::kV3SideEffects),
         fill(t::kV3WhyHere, {c.entry.name}), list({t::kV3Reason1, t::kV3Reason2, t::kV3Reason3}), std::move(e),
         t::kV3Why, t::kStillInVault);
}

// Last rule of the Review chain: one counted check plus a fixed line, so the confidence is 99 or
// 0.
void v4(SafetyExplanation& r, const Context& c) {
  const auto days = c.change_days();
  Evidence e;
  e.check(at_least(days, 31), fill(t::kNotModifiedDays, {day_text(days)}), s(t::kRecentlyModified));
  e.fixed(t::kV4Evidence2);
  advise(r, t::kReviewFirst, t::kActionRemove, t::kRiskMedium, t::kV4Rebuild, s(t::kV4SideEffects),
         fill(t::kV4WhyHere, {c.entry.name}), list({t::kV4Reason1, t::kV4Reason2, t::kV4Reason3}), std::move(e),
         t::kV4Why, t::kStillInVault);
}

// The Docker facts come from probe_system_state; an engine that did not answer arrives as running
// with containers and docker_answered false.
void s1(SafetyExplanation& r, const Context& c) {
  const bool engine = c.state.docker_running;
  const bool containers = c.state.containers_running;
  // Containers Docker did not answer about are counted, but not as seen.
  const bool unchecked = !c.state.docker_answered;
  Evidence e;
  // A stopped engine passes outright; a running one is checked for containers.
  if (!engine) {
    e.pass(t::kS1EngineStopped);
  } else {
    e.check(!containers, s(t::kS1NoActiveContainers),
            s(unchecked ? t::kS1ContainersUnchecked : t::kS1ActiveContainers));
  }
  e.pass(t::kS1Evidence2);
  e.pass(t::kS1Evidence3);
  // Running containers fail both this check and the one above, so an engine with containers scores
  // 2 of 4, which is 50.
  e.check(!containers, s(t::kS1NoDependencies), s(unchecked ? t::kS1MayDependOnData : t::kS1DependOnData));
  const std::string_view third_reason =
      containers ? (unchecked ? t::kS1ReasonUnchecked : t::kS1ReasonContainers) : t::kS1ReasonNoContainers;
  // Risk rises from none to low only when containers run or could not be ruled out.
  advise(r, t::kClean, t::kActionCleanCache, containers ? t::kRiskLow : t::kRiskNone, t::kS1Rebuild,
         s(t::kS1SideEffects), s(t::kS1WhyHere), list({t::kRegeneratesAutomatically, t::kS1Reason2, third_reason}),
         std::move(e), t::kRegenerates, t::kVaultKeeps);
}

void s2(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS2Rebuild, t::kS2SideEffects, s(t::kS2WhyHere),
              {t::kS2Evidence1, t::kS2Evidence2, t::kS2Evidence3, t::kS2Evidence4},
              {t::kS2Reason1, t::kS2Reason2, t::kS2Reason3, t::kS2Reason4});
}

// Like v2, but with three passing lines: 99 with Xcode closed, 75 with it open.
void s3(SafetyExplanation& r, const Context& c) {
  Evidence e;
  e.check(!c.xcode_running(), s(t::kXcodeNotRunning), c.xcode_open_line());
  for (auto line : {t::kS3Evidence2, t::kS3Evidence3, t::kS3Evidence4}) e.pass(line);
  advise(r, t::kClean, t::kActionCleanCache, t::kRiskNone, t::kS3Rebuild, s(t::kS3SideEffects), s(t::kS3WhyHere),
         list({t::kS3Reason1, t::kS3Reason2, t::kS3Reason3, t::kS3Reason4}), std::move(e), t::kRegenerates,
         t::kVaultKeeps);
}

void s4(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS4Rebuild, t::kS4SideEffects, s(t::kS4WhyHere),
              {t::kS4Evidence1, t::kS4Evidence2, t::kS4Evidence3, t::kS4Evidence4},
              {t::kS4Reason1, t::kS4Reason2, t::kNoPersonalData, t::kS4Reason4});
}

// The why-here text wraps the registry host name between two fixed parts.
void s5(SafetyExplanation& r, const Context&) {
  std::string why_here = s(t::kS5WhyHereBefore);
  why_here.append(safety_text::kCratesHost).append(t::kS5WhyHereAfter);
  clean_cache(r, t::kS5Rebuild, t::kS5SideEffects, std::move(why_here),
              {t::kS5Evidence1, t::kS5Evidence2, t::kS5Evidence3, t::kS5Evidence4},
              {t::kS5Reason1, t::kS5Reason2, t::kS5Reason3, t::kS5Reason4});
}

void s6(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS6Rebuild, t::kS6SideEffects, s(t::kS6WhyHere),
              {t::kS6Evidence1, t::kS6Evidence2, t::kS6Evidence3, t::kNoPersonalDataCheck},
              {t::kS6Reason1, t::kS6Reason2, t::kS6Reason3, t::kNoPersonalData});
}

// Four checks. A cache changed within the last 8 days, or with no readable time, fails the last
// one, giving 75, or 50 with the application running too.
void s7(SafetyExplanation& r, const Context& c) {
  const auto days = c.change_days();
  const std::string d = day_text(days);
  Evidence e;
  e.check(!c.app_running(), s(t::kAppNotRunning), c.app_running_line());
  e.pass(t::kS7Evidence2);
  e.pass(t::kS7Evidence3);
  e.check(at_least(days, 8), fill(t::kS7NotRecentlyUsed, {d}),
          days ? fill(t::kRecentlyUsedDays, {d}) : s(t::kRecentlyModified));
  advise(r, t::kClean, t::kActionCleanCache, t::kRiskNone, t::kS7Rebuild, fill(t::kS7SideEffects, {c.entry.name}),
         fill(t::kS7WhyHere, {c.entry.name}),
         list({t::kRegeneratesAutomatically, t::kNoPersonalFilesDetected, t::kS7Reason3, t::kS7Reason4}),
         std::move(e), t::kRegenerates, t::kVaultKeeps);
}

void s8(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS8Rebuild, t::kS8SideEffects, s(t::kS8WhyHere),
              {t::kS8Evidence1, t::kS8Evidence2, t::kS8Evidence3, t::kS8Evidence4},
              {t::kS8Reason1, t::kS8Reason2, t::kS8Reason3, t::kS8Reason4});
}

// Three passing lines give 99. The action is removal, not cache cleaning, and the risk is low.
void s9(SafetyExplanation& r, const Context&) {
  Evidence e;
  for (auto line : {t::kS9Evidence1, t::kS9Evidence2, t::kS9Evidence3}) e.pass(line);
  advise(r, t::kClean, t::kActionRemove, t::kRiskLow, t::kS9Rebuild, s(t::kS9SideEffects), s(t::kS9WhyHere),
         list({t::kS9Reason1, t::kS9Reason2, t::kS9Reason3}), std::move(e), t::kRegenerates, t::kVaultKeeps);
}

void s10(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS10Rebuild, t::kS10SideEffects, s(t::kS10WhyHere),
              {t::kS10Evidence1, t::kS10Evidence2, t::kS10Evidence3, t::kNoPersonalDataCheck},
              {t::kS10Reason1, t::kS10Reason2, t::kS10Reason3, t::kNoPersonalData});
}

void s11(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS11Rebuild, t::kS11SideEffects, s(t::kS11WhyHere),
              {t::kS11Evidence1, t::kSourceSeparateCheck, t::kS11Evidence3, t::kNoPersonalDataCheck},
              {t::kS11Reason1, t::kSourceSeparate, t::kS11Reason3, t::kNoPersonalData});
}

void s12(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS12Rebuild, t::kS12SideEffects, s(t::kS12WhyHere),
              {t::kS12Evidence1, t::kS12Evidence2, t::kNoPersonalDataCheck, t::kS12Evidence4},
              {t::kS12Reason1, t::kS12Reason2, t::kNoPersonalData, t::kS12Reason4});
}

void s13(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS13Rebuild, t::kS13SideEffects, s(t::kS13WhyHere),
              {t::kS13Evidence1, t::kSourceSeparateCheck, t::kS13Evidence3, t::kNoPersonalDataCheck},
              {t::kS13Reason1, t::kSourceSeparate, t::kS13Reason3, t::kNoPersonalData});
}

void s14(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS14Rebuild, t::kS14SideEffects, s(t::kS14WhyHere),
              {t::kS14Evidence1, t::kS14Evidence2, t::kNoPersonalDataCheck, t::kS14Evidence4},
              {t::kS14Reason1, t::kS14Reason2, t::kNoPersonalData, t::kS14Reason4});
}

void s15(SafetyExplanation& r, const Context&) {
  clean_cache(r, t::kS15Rebuild, t::kS15SideEffects, s(t::kS15WhyHere),
              {t::kS15Evidence1, t::kS15Evidence2, t::kNoPersonalDataCheck, t::kS15Evidence4},
              {t::kS15Reason1, t::kS15Reason2, t::kNoPersonalData, t::kS15Reason4});
}

// Catch-all for Safe items outside the Applications category that matched no path rule: 8 days
// unchanged decides between 99 and 66.
void s16(SafetyExplanation& r, const Context& c) {
  const auto days = c.change_days();
  Evidence e;
  e.pass(t::kRegeneratesAutomaticallyCheck);
  e.pass(t::kNoPersonalFilesDetectedCheck);
  e.check(at_least(days, 8), fill(t::kNotModifiedDays, {day_text(days)}), s(t::kRecentlyModified));
  advise(r, t::kClean, t::kActionCleanCache, t::kRiskNone, t::kS16Rebuild, s(t::kS16SideEffects),
         fill(t::kS16WhyHere, {c.entry.name}),
         list({t::kRegeneratesAutomatically, t::kNoPersonalFilesDetected, t::kS16Reason3}), std::move(e),
         t::kRegenerates, t::kVaultKeeps);
}

// Final Safe rule: 181 days unused decides between 99 and 66.
void s17(SafetyExplanation& r, const Context& c) {
  const std::string age = format_uint(c.access_age());
  Evidence e;
  e.check(c.access_age() >= 181, fill(t::kNotOpenedDays, {age}), fill(t::kRecentlyUsedDays, {age}));
  e.pass(t::kS17Evidence2);
  e.pass(t::kS17Evidence3);
  advise(r, t::kClean, t::kActionRemove, t::kRiskLow, t::kS17Rebuild, s(t::kS17SideEffects),
         fill(t::kS17WhyHere, {c.entry.name}), list({t::kS17Reason1, t::kS17Reason2, t::kS17Reason3}), std::move(e),
         t::kRegenerates, t::kVaultKeeps);
}

// How a rule of the Review or Safe chain is selected.
enum class Test { Path, Category, NotCategory, KeptWork, Always };

// Which fields matter depends on test: patterns only for Path, category only for Category and
// NotCategory. The others stay empty.
struct VerdictRule {
  std::string_view id;
  Test test;
  std::vector<std::string_view> patterns;  // Path: the path holds one of them
  std::string_view category;               // Category, NotCategory: compared exactly
  void (*build)(SafetyExplanation&, const Context&);
};

// Tried in order, first match wins. V4 always holds, so every Review item gets a rule. The table
// is built once, on first use.
const std::vector<VerdictRule>& review_chain() {
  static const std::vector<VerdictRule> table = {
      {"V0", Test::KeptWork, {}, {}, v0},
      {"V1", Test::Category, {}, category::kDownloads, v1},
      {"V2", Test::Path, {p::kCoreSimulator}, {}, v2},
      {"V3", Test::Path, {p::kApplicationSupport}, {}, v3},
      {"V4", Test::Always, {}, {}, v4},
  };
  return table;
}

// Order decides overlaps: a path matching both the Docker and Caches patterns gets S1, because S1
// comes first. S16 and S17 catch what no path rule took.
const std::vector<VerdictRule>& safe_chain() {
  static const std::vector<VerdictRule> table = {
      {"S1", Test::Path, {p::kDocker}, {}, s1},
      {"S2", Test::Path, {p::kNodeModules}, {}, s2},
      {"S3", Test::Path, {p::kDerivedData}, {}, s3},
      {"S4", Test::Path, {p::kDotNpm, p::kCacache}, {}, s4},
      {"S5", Test::Path, {p::kCargoRegistry}, {}, s5},
      {"S6", Test::Path, {p::kTargetDebug, p::kTargetRelease}, {}, s6},
      {"S7", Test::Path, {p::kCaches}, {}, s7},
      {"S8", Test::Path, {p::kLogs}, {}, s8},
      {"S9", Test::Path, {p::kTrash}, {}, s9},
      {"S10", Test::Path, {p::kCocoapods}, {}, s10},
      {"S11", Test::Path, {p::kGradle}, {}, s11},
      {"S12", Test::Path, {p::kPycache}, {}, s12},
      {"S13", Test::Path, {p::kDotBuild}, {}, s13},
      {"S14", Test::Path, {p::kDotYarnCache, p::kYarnCache}, {}, s14},
      {"S15", Test::Path, {p::kSavedApplicationState}, {}, s15},
      {"S16", Test::NotCategory, {}, category::kApplications, s16},
      {"S17", Test::Always, {}, {}, s17},
  };
  return table;
}

// Protected and Archive items each take a single fixed rule, with no chain to search.
const VerdictRule kProtected{"P1", Test::Always, {}, {}, p1};
const VerdictRule kArchive{"A1", Test::Always, {}, {}, a1};

// Returns whether one rule applies to the item; first_rule calls it in table order.
bool holds(const VerdictRule& rule, const SafetyExplanation& record, const Context& c) {
  switch (rule.test) {
    // Decided by the verdict the safety rules wrote, not by the path.
    case Test::KeptWork: return kept_for_uncommitted_work(record);
    case Test::Path:
      return std::any_of(rule.patterns.begin(), rule.patterns.end(),
                         [&](std::string_view pat) { return c.path_has(pat); });
    // A category names the location's own entries: a drill-down child
    // below one is judged as a drill-down child.
    case Test::Category: return c.category == rule.category && !c.entry.drilled;
    // Exact comparison, so any category text other than Applications passes, the empty text
    // included.
    case Test::NotCategory: return c.category != rule.category;
    case Test::Always: return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// A default SystemState for verdict_rule_id: an empty process list counted as answered, and Docker
// not running.
const SystemState& no_state() {
  static const SystemState state;
  return state;
}

// A Safe item that is the user's own is never advised as regenerating cache:
// a download the Downloads rule judged, or a folder with uncommitted work.
// It takes the Review chain's advice; its safety level and score stay.
bool takes_review_advice(const Context& c) {
  // The git check comes first, so safety_rule_id runs only for clean folders in the Downloads
  // category.
  return c.git_dirty() ||
         (c.category == category::kDownloads && safety_rule_id(c.entry, c.category, c.state, c.facts) == "R26");
}

// Picks the builder: Protected gives P1, Archive gives A1, Review gives the Review chain, and Safe
// gives the Safe chain unless takes_review_advice sends it to the Review chain.
const VerdictRule& first_rule(const SafetyExplanation& record, const Context& c) {
  const SafetyLevel level = record.safety;
  switch (level) {
    case SafetyLevel::Protected: return kProtected;
    case SafetyLevel::Archive: return kArchive;
    case SafetyLevel::Review:
    case SafetyLevel::Safe: break;
  }
  // For a Review item the condition short-circuits, so takes_review_advice runs only for Safe
  // items.
  const auto& chain = level == SafetyLevel::Review || takes_review_advice(c) ? review_chain() : safe_chain();
  for (const VerdictRule& rule : chain)
    if (holds(rule, record, c)) return rule;
  // Both tables end with an Always rule, so the loop returns before this line while that holds.
  return chain.back();
}

}  // namespace

// The record is taken by value, completed by one builder and returned; the safety rules' decisions
// in it stay as they were.
SafetyExplanation build_verdict(SafetyExplanation record, const EntryInfo& entry, std::string_view category,
                                const SystemState& state, const DirFacts* dir_facts) {
  const Context c(entry, category, state, dir_facts);
  first_rule(record, c).build(record, c);
  // Whatever the item reads as, it says when part of it was never looked at
  // (an item kept for work not ruled out says so already).
  if (git_answer(entry, dir_facts).unreached && !kept_for_uncommitted_work(record))
    record.evidence.emplace_back(t::kUnreachedCheck);
  return record;
}

// Chooses the same rule without probed state or folder facts and returns its id, which views a
// string literal of the static tables.
std::string_view verdict_rule_id(const SafetyExplanation& record, const EntryInfo& entry,
                                 std::string_view category) {
  return first_rule(record, Context(entry, category, no_state(), nullptr)).id;
}

}  // namespace quorvane::scanner
