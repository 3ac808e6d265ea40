// Stage one: the chain of safety rules. The first rule that holds decides and
// builds the record from the default; nothing after it is tested.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scanner/categories.h"
#include "scanner/classify.h"
#include "scanner/path_patterns.h"
#include "scanner/safety_texts.h"

namespace quorvane::scanner {

namespace {

namespace p = pattern;
namespace t = safety_text;
using platform::fill;
using platform::format_uint;

// Why work is kept that git showed or could not rule out; where some
// repositories went unasked, how many.
std::string unanswered_or_dirty_reason(const GitAnswer& git) {
  if (!git.unanswered) return std::string(t::kR25ReasonDirty);
  if (git.unchecked > 0 && !git.other_vcs)
    return fill(t::kR25ReasonUnchecked, {format_uint(git.unchecked), format_uint(git.repositories_met)});
  return std::string(t::kR25ReasonUnanswered);
}

// Everything a rule reads, derived once per call.
struct Context {
  const EntryInfo& entry;
  std::string_view category;
  const SystemState& state;
  const DirFacts* facts;
  std::string path_lower;  // the text the path patterns see
  std::string name_lower;
  bool own_place;
  GitAnswer git;  // a scanned folder's or a drilled one's

  Context(const EntryInfo& e, std::string_view c, const SystemState& s, const DirFacts* f)
      : entry(e), category(c), state(s), facts(f), path_lower(pattern_text(e)),
        name_lower(platform::to_lower(e.name)), own_place(is_own_place(c)), git(git_answer(e, f)) {}

  // `as_written`: the plain substring test in every place, for the rules
  // that protect and for every verdict that does not end Safe. Otherwise
  // the tool's own mark: its whole folder name in the own places, and
  // wherever it lies, npm's project beside its folder or Xcode's place or
  // layout.
  bool path_has(std::string_view pat, bool as_written) const {
    return as_written ? platform::contains(path_lower, pat) : entry_pattern_holds(entry, path_lower, pat, own_place);
  }
  // A process list that did not come counts every application as running.
  bool running(std::string_view key) const {
    return !state.tasklist_answered || any_line_contains(state.tasklist_lines, key);
  }
  // Where a probe gave no answer the cautious reading stands, but the texts
  // say it could not be checked rather than what was seen.
  bool tasks_unchecked() const { return !state.tasklist_answered; }
  // The entry's access age (for a walked folder the newest use of what it
  // holds, when newer); a missing one lands in the youngest band.
  std::uint64_t access_age() const { return use_age(entry); }
  // Days since the newest change inside the folder, when known.
  std::optional<std::uint64_t> change_days() const {
    return facts ? facts->days_since_newest_change : std::nullopt;
  }
  std::uint64_t change_age() const { return change_days().value_or(0); }
};

SafetyExplanation record(SafetyLevel level, std::uint8_t score, std::string description, std::string impact,
                         std::string_view recovery, std::string owner, std::string_view verdict,
                         std::string reason) {
  SafetyExplanation r;
  r.safety = level;
  r.safety_score = score;
  r.description = std::move(description);
  r.impact = std::move(impact);
  r.recovery_method = std::string(recovery);
  r.owner = std::move(owner);
  r.verdict = std::string(verdict);
  r.verdict_reason = std::move(reason);
  return r;
}

std::string s(std::string_view v) { return std::string(v); }

SafetyExplanation r1(const Context&) {
  auto r = record(SafetyLevel::Protected, 1, s(t::kR1Description), s(t::kR1Impact), t::kR1Recovery,
                  s(t::kOwnerMacOS), t::kDoNotDelete, s(t::kR1Reason));
  r.depends_on = {s(t::kOwnerMacOS)};
  return r;
}

SafetyExplanation r2(const Context&) {
  return record(SafetyLevel::Protected, 1, s(t::kR2Description), s(t::kR2Impact), t::kR2Recovery,
                s(t::kR2Owner), t::kDoNotDelete, s(t::kR2Reason));
}

SafetyExplanation r3(const Context&) {
  return record(SafetyLevel::Protected, 1, s(t::kR3Description), s(t::kR3Impact), t::kR3Recovery,
                s(t::kR3Owner), t::kDoNotDelete, s(t::kR3Reason));
}

SafetyExplanation r4(const Context&) {
  return record(SafetyLevel::Protected, 1, s(t::kR4Description), s(t::kR4Impact), t::kR4Recovery,
                s(t::kOwnerMacOS), t::kDoNotDelete, s(t::kR4Reason));
}

SafetyExplanation r5(const Context& c) {
  return record(SafetyLevel::Protected, 2, fill(t::kR5Description, {c.entry.name}), s(t::kR5Impact),
                t::kR5Recovery, s(t::kR5Owner), t::kDoNotDelete, s(t::kR5Reason));
}

SafetyExplanation r6(const Context& c) {
  const bool xcode = c.running(p::kXcode);
  return record(SafetyLevel::Safe, 10, s(t::kR6Description), s(t::kR6Impact), t::kR6Recovery, s(t::kOwnerXcode),
                xcode ? t::kR6VerdictRunning : t::kYesCleanItNow,
                s(!xcode ? t::kR6ReasonNotRunning : c.tasks_unchecked() ? t::kR6ReasonUnchecked : t::kR6ReasonRunning));
}

SafetyExplanation r7(const Context&) {
  return record(SafetyLevel::Safe, 10, s(t::kR7Description), s(t::kR7Impact), t::kR7Recovery, s(t::kR7Owner),
                t::kYesCleanItNow, s(t::kR7Reason));
}

// What an engine that runs nothing keeps in its data, as the reason says
// it; empty when it was asked and keeps nothing.
std::string kept_by_engine(const SystemState& state) {
  using Listed = SystemState::Listed;
  const bool containers = state.stopped_containers == Listed::Something;
  const bool volumes = state.volumes == Listed::Something;
  if (containers || volumes) {
    return fill(t::kR8ReasonKept,
                {containers && volumes ? t::kR8KeptBoth : containers ? t::kR8KeptContainers : t::kR8KeptVolumes});
  }
  if (state.stopped_containers == Listed::Unknown || state.volumes == Listed::Unknown) {
    return s(t::kR8ReasonKeptUnchecked);
  }
  return {};
}

SafetyExplanation r8(const Context& c) {
  const bool engine = c.state.docker_running;
  const bool containers = c.state.containers_running;
  const std::string kept = engine && !containers ? kept_by_engine(c.state) : std::string();
  // Safe only where the engine answered and keeps nothing of the user's.
  SafetyLevel level = SafetyLevel::Safe;
  std::uint8_t score = 9;
  std::string_view verdict = t::kYesCleanItNow;
  std::string reason = s(t::kR8ReasonIdle);
  std::string_view impact = t::kR8ImpactNone;
  const bool unchecked = !c.state.docker_answered;
  if (engine && containers) {
    level = SafetyLevel::Review;
    score = 5;
    verdict = t::kR8VerdictContainers;
    reason = s(unchecked ? t::kR8ReasonUnchecked : t::kR8ReasonContainers);
    impact = unchecked ? t::kR8ImpactUnchecked : t::kR8ImpactContainers;
  } else if (!engine) {
    // Stopped or missing, the engine listed nothing: its data may hold
    // containers and volumes all the same.
    level = SafetyLevel::Review;
    score = 5;
    verdict = t::kR8VerdictKept;
    reason = s(t::kR8ReasonNotListed);
    impact = t::kR8ImpactNotListed;
  } else if (!kept.empty()) {
    // Stopped containers and volumes are no cached layers: what they hold
    // comes back from nowhere.
    level = SafetyLevel::Review;
    score = 5;
    verdict = t::kR8VerdictKept;
    reason = kept;
    impact = t::kR8ImpactKept;
  }
  return record(level, score, s(t::kR8Description), s(impact), t::kR8Recovery, s(t::kR8Owner), verdict,
                std::move(reason));
}

SafetyExplanation r9(const Context& c) {
  const std::string app = friendly_app_name(c.entry.name);
  // Only a day count that was read is printed; without one the cache is
  // judged as if it were in use.
  const std::optional<std::uint64_t> days = change_age(c.entry, c.facts);
  std::string_view verdict = t::kYesCleanItNow;
  std::string reason;
  if (days && *days > 30) {
    reason = fill(t::kR9ReasonStale, {format_uint(*days)});
  } else if (c.running(running_app_key(c.name_lower))) {
    verdict = t::kR9VerdictRunning;
    reason = fill(c.tasks_unchecked() ? t::kR9ReasonUnchecked : t::kR9ReasonRunning, {app});
  } else {
    reason = fill(t::kR9ReasonNotRunning, {app});
  }
  return record(SafetyLevel::Safe, 9, fill(t::kR9Description, {app}), fill(t::kR9Impact, {app}),
                fill(t::kR9Recovery, {app}), app, verdict, std::move(reason));
}

SafetyExplanation r10(const Context& c) {
  const std::string app = friendly_app_name(c.entry.name);
  return record(SafetyLevel::Safe, 10, fill(t::kR10Description, {app}), s(t::kR10Impact), t::kR10Recovery, app,
                t::kYesCleanItNow, s(t::kR10Reason));
}

SafetyExplanation r11(const Context&) {
  auto r = record(SafetyLevel::Safe, 9, s(t::kR11Description), s(t::kR11Impact), t::kR11Recovery, s(t::kOwnerYou),
                  t::kYesCleanItNow, s(t::kR11Reason));
  r.clean_command = s(t::kR11Clean);
  return r;
}

SafetyExplanation r12(const Context&) {
  return record(SafetyLevel::Safe, 10, s(t::kR12Description), s(t::kR12Impact), t::kR12Recovery,
                s(t::kOwnerRustCargo), t::kYesCleanItNow, s(t::kR12Reason));
}

SafetyExplanation r13(const Context&) {
  return record(SafetyLevel::Safe, 10, s(t::kR13Description), s(t::kR13Impact), t::kR13Recovery, s(t::kR13Owner),
                t::kYesCleanItNow, s(t::kR13Reason));
}

SafetyExplanation r14(const Context&) {
  return record(SafetyLevel::Safe, 10, s(t::kR14Description), s(t::kR14Impact), t::kR14Recovery, s(t::kR14Owner),
                t::kYesCleanItNow, s(t::kR14Reason));
}

SafetyExplanation r15(const Context&) {
  auto r = record(SafetyLevel::Safe, 10, s(t::kR15Description), s(t::kR15Impact), t::kR15Recovery,
                  s(t::kR15Owner), t::kYesCleanItNow, s(t::kR15Reason));
  r.depends_on = {s(t::kR15Owner), s(t::kR15DependsProjects)};
  r.clean_command = s(t::kR15Clean);
  return r;
}

SafetyExplanation r16(const Context&) {
  auto r = record(SafetyLevel::Safe, 10, s(t::kR16Description), s(t::kR16Impact), t::kR16Recovery,
                  s(t::kR16Owner), t::kYesCleanItNow, s(t::kR16Reason));
  r.depends_on = {s(t::kR16Owner)};
  r.clean_command = s(t::kR16Clean);
  return r;
}

SafetyExplanation r17(const Context&) {
  return record(SafetyLevel::Safe, 9, s(t::kR17Description), s(t::kR17Impact), t::kR17Recovery, s(t::kR17Owner),
                t::kYesCleanItNow, s(t::kR17Reason));
}

// Whether the entry lies in a Gradle home but in none of its caches. The
// user's own one is the ".gradle" folder directly in the home: the text the
// patterns see begins with it. Any other ".gradle" folder without a Gradle
// project beside it is a Gradle home too, a copied one (the entry's facts
// name the child of it the entry is or lies in). A project's ".gradle"
// folder holds only what Gradle made, and is its cache whole.
bool outside_gradle_caches(const Context& c) {
  std::string_view child;
  if (c.entry.gradle_home_child) {
    child = *c.entry.gradle_home_child;
    // The home itself holds more than its caches.
    if (child.empty()) return true;
  } else if (platform::starts_with(c.path_lower, p::kGradle)) {
    // The child's name as written: a folder "Caches" is not Gradle's.
    const std::string_view text = c.entry.below ? std::string_view(*c.entry.below) : std::string_view(c.entry.path);
    const std::string_view rest = text.substr(p::kGradle.size());
    child = rest.substr(0, rest.find('/'));
  } else {
    return false;
  }
  return std::find(std::begin(p::kGradleHomeCaches), std::end(p::kGradleHomeCaches), child) ==
         std::end(p::kGradleHomeCaches);
}

SafetyExplanation gradle_home_other(const Context& c) {
  return record(SafetyLevel::Review, 4, fill(t::kR17OtherDescription, {c.entry.name}), s(t::kR17OtherImpact),
                t::kR28Recovery, s(t::kOwnerYou), t::kR17OtherVerdict, s(t::kR17OtherReason));
}

SafetyExplanation gradle_project_other(const Context& c) {
  return record(SafetyLevel::Review, 4, fill(t::kR17ProjectOtherDescription, {c.entry.name}), s(t::kR17OtherImpact),
                t::kR28Recovery, s(t::kOwnerYou), t::kR17OtherVerdict, s(t::kR17ProjectOtherReason));
}

SafetyExplanation r18(const Context&) {
  return record(SafetyLevel::Safe, 10, s(t::kR18Description), s(t::kR18Impact), t::kR18Recovery, s(t::kR18Owner),
                t::kYesCleanItNow, s(t::kR18Reason));
}

SafetyExplanation r19(const Context&) {
  std::string impact = s(t::kR19ImpactBefore);
  impact.append(t::kCratesHost).append(t::kR19ImpactAfter);
  auto r = record(SafetyLevel::Safe, 10, s(t::kR19Description), std::move(impact), t::kR19Recovery,
                  s(t::kOwnerRustCargo), t::kYesCleanItNow, s(t::kR19Reason));
  r.depends_on = {s(t::kR19Depends)};
  r.clean_command = s(t::kR19Clean);
  return r;
}

SafetyExplanation r20(const Context& c) {
  const bool xcode = c.running(p::kXcode);
  return record(SafetyLevel::Review, 7, s(t::kR20Description), s(t::kR20Impact), t::kR20Recovery, s(t::kOwnerXcode),
                xcode ? t::kR20VerdictRunning : t::kR20VerdictNotRunning,
                s(!xcode                ? t::kR20ReasonNotRunning
                  : c.tasks_unchecked() ? t::kR20ReasonUnchecked
                                        : t::kR20ReasonRunning));
}

SafetyExplanation r21(const Context& c) {
  const std::uint64_t d = c.change_age();
  const bool old = d > 90;
  return record(old ? SafetyLevel::Safe : SafetyLevel::Review, old ? 8 : 5, s(t::kR21Description), s(t::kR21Impact),
                t::kR21Recovery, s(t::kOwnerXcode), old ? t::kR21VerdictOld : t::kR21VerdictRecent,
                old ? fill(t::kR21ReasonOld, {format_uint(d)}) : s(t::kR21ReasonRecent));
}

SafetyExplanation r22(const Context& c) {
  const std::string app = friendly_app_name(c.entry.name);
  const std::uint64_t d = c.change_age();
  const bool running = c.running(running_app_key(c.name_lower));
  const bool crash = platform::contains(c.name_lower, p::kCrashReporter) ||
                     platform::contains(c.name_lower, p::kCachesName) ||
                     platform::contains(c.name_lower, p::kCrashpad) || platform::contains(c.name_lower, p::kGpuInfo);
  if (crash) {
    return record(SafetyLevel::Safe, 9, fill(t::kR22CrashDescription, {app}), s(t::kR22CrashImpact),
                  t::kR22CrashRecovery, app, t::kYesCleanItNow, s(t::kR22CrashReason));
  }
  const std::string description = fill(t::kR22Description, {app});
  const std::string impact = fill(t::kR22Impact, {app});
  const std::string recovery = fill(t::kR22Recovery, {app});
  if (running && c.tasks_unchecked()) {
    return record(SafetyLevel::Review, 3, description, impact, recovery, app, t::kR22VerdictUnchecked,
                  fill(t::kR22ReasonUnchecked, {app}));
  }
  if (running) {
    return record(SafetyLevel::Review, 3, description, impact, recovery, app, t::kR22VerdictRunning,
                  fill(t::kR22ReasonRunning, {app}));
  }
  if (d <= 180) {
    return record(SafetyLevel::Review, 5, description, impact, recovery, app, t::kR22VerdictRecent,
                  fill(t::kR22ReasonRecent, {app}));
  }
  return record(SafetyLevel::Safe, 8, description, impact, recovery, app, t::kR22VerdictStale,
                fill(t::kR22ReasonStale, {app, format_uint(d)}));
}

SafetyExplanation r23(const Context& c) {
  const std::string app = friendly_app_name(c.entry.name);
  return record(SafetyLevel::Safe, 10, fill(t::kR23Description, {app}), fill(t::kR23Impact, {app}), t::kR23Recovery,
                app, t::kYesCleanItNow, s(t::kR23Reason));
}

SafetyExplanation r24(const Context& c) {
  const std::uint64_t a = c.access_age();
  const bool garageband = platform::contains(c.name_lower, p::kGarageBand);
  const bool project = garageband || platform::contains(c.name_lower, p::kLogic);
  SafetyLevel level = SafetyLevel::Review;
  std::uint8_t score = 3;
  std::string_view verdict;
  std::string reason;
  if (project && a <= 180) {
    verdict = t::kR24VerdictProjectActive;
    reason = s(t::kR24ReasonProjectActive);
  } else if (project) {
    level = SafetyLevel::Archive;
    score = 6;
    verdict = t::kR24VerdictProjectOld;
    reason = fill(t::kR24ReasonProjectOld, {garageband ? t::kR24GarageBand : t::kR24LogicPro, format_uint(a)});
  } else if (a <= 180) {
    verdict = t::kR24VerdictLibraryActive;
    reason = s(t::kR24ReasonLibraryActive);
  } else {
    score = 5;
    verdict = t::kR24VerdictLibraryOld;
    reason = fill(t::kR24ReasonLibraryOld, {format_uint(a)});
  }
  auto r = record(level, score, fill(t::kR24Description, {c.entry.name}), s(t::kR24Impact), t::kR24Recovery,
                  s(t::kR24Owner), verdict, std::move(reason));
  r.depends_on = {s(t::kR24Depends)};
  return r;
}

// A committed Git project, advised to be archived; the remote is named only
// where git showed every commit on one.
SafetyExplanation git_project_to_archive(const Context& c) {
  const std::string days = format_uint(c.access_age());
  return record(SafetyLevel::Archive, 7, fill(t::kR25Description, {c.entry.name}), s(t::kR25Impact), t::kR25Recovery,
                s(t::kOwnerYou), t::kR25VerdictGitOld,
                fill(c.git.on_remote ? t::kR25ReasonGitOld : t::kR25ReasonGitLocalOnly, {days}));
}

SafetyExplanation r25(const Context& c) {
  const std::uint64_t a = c.access_age();
  SafetyLevel level = SafetyLevel::Review;
  std::uint8_t score = 2;
  std::string_view verdict;
  std::string reason;
  const bool git = c.facts ? c.facts->has_git : c.entry.has_git_dir;
  if (c.git.dirty) {
    // Changes are claimed only where git showed them.
    verdict = c.git.unanswered ? t::kR25VerdictUnanswered : t::kR25VerdictDirty;
    reason = unanswered_or_dirty_reason(c.git);
  } else if (git && a > 180) {
    return git_project_to_archive(c);
  } else if (a <= 180) {
    verdict = t::kR25VerdictActive;
    reason = fill(t::kR25ReasonActive, {format_uint(a)});
  } else if (a <= 365) {
    level = SafetyLevel::Archive;
    score = 5;
    verdict = t::kR25VerdictConsider;
    reason = fill(t::kR25ReasonConsider, {format_uint(a)});
  } else {
    level = SafetyLevel::Archive;
    score = 6;
    verdict = t::kR25VerdictYear;
    reason = fill(t::kR25ReasonYear, {format_uint(a)});
  }
  return record(level, score, fill(t::kR25Description, {c.entry.name}), s(t::kR25Impact), t::kR25Recovery,
                s(t::kOwnerYou), verdict, std::move(reason));
}

SafetyExplanation r26(const Context& c) {
  const std::uint64_t a = c.access_age();
  const std::string days = format_uint(a);
  SafetyLevel level = SafetyLevel::Safe;
  std::uint8_t score = 9;
  std::string_view verdict = t::kR26VerdictOld;
  std::string reason;
  // Uncommitted work is the user's own, wherever the repository lies: the
  // personal folders' first step comes first here too.
  if (c.git.dirty) {
    level = SafetyLevel::Review;
    score = 2;
    verdict = c.git.unanswered ? t::kR25VerdictUnanswered : t::kR25VerdictDirty;
    reason = unanswered_or_dirty_reason(c.git);
  } else if (a <= 30) {
    level = SafetyLevel::Review;
    score = 4;
    verdict = t::kR26VerdictRecent;
    reason = fill(t::kR26ReasonRecent, {days});
  } else if (a <= 90) {
    score = 7;
    verdict = t::kR26VerdictProbably;
    reason = fill(t::kR26ReasonProbably, {days});
  } else {
    reason = fill(t::kR26ReasonOld, {days});
  }
  return record(level, score, fill(t::kR26Description, {c.entry.name}), s(t::kR26Impact), t::kR26Recovery,
                s(t::kR26Owner), verdict, std::move(reason));
}

SafetyExplanation r27(const Context& c) {
  const std::uint64_t a = c.access_age();
  const std::string& name = c.entry.name;
  // This key keeps the dots and "com." of the name, unlike running_app_key.
  std::string key;
  for (size_t i = 0; i < c.name_lower.size();) {
    if (c.name_lower.compare(i, p::kAppSuffix.size(), p::kAppSuffix) == 0) {
      i += p::kAppSuffix.size();
    } else {
      key.push_back(c.name_lower[i++]);
    }
  }
  SafetyLevel level = SafetyLevel::Review;
  std::uint8_t score;
  std::string_view verdict;
  std::string reason;
  if (c.running(key)) {
    score = 2;
    verdict = c.tasks_unchecked() ? t::kR27VerdictUnchecked : t::kR27VerdictRunning;
    reason = fill(c.tasks_unchecked() ? t::kR27ReasonUnchecked : t::kR27ReasonRunning, {name});
  } else if (a <= 30) {
    score = 4;
    verdict = t::kR27VerdictRecent;
    reason = fill(t::kR27ReasonRecent, {name});
  } else if (a <= 180) {
    score = 6;
    verdict = t::kR27VerdictWhile;
    reason = fill(t::kR27ReasonWhile, {name, format_uint(a)});
  } else {
    level = SafetyLevel::Safe;
    score = 8;
    verdict = t::kR27VerdictOld;
    reason = fill(t::kR27ReasonOld, {name, format_uint(a)});
  }
  return record(level, score, fill(t::kR27Description, {name}), s(t::kR27Impact), t::kR27Recovery, name, verdict,
                std::move(reason));
}

SafetyExplanation r28(const Context& c) {
  const auto d = c.change_days();
  const bool inactive = d && *d > 180;
  return record(SafetyLevel::Review, inactive ? 6 : 5, fill(t::kR28Description, {c.entry.name}), s(t::kR28Impact),
                t::kR28Recovery, friendly_app_name(c.entry.name),
                inactive ? t::kR28VerdictInactive : t::kR28VerdictUnknown,
                inactive ? fill(t::kR28ReasonInactive, {format_uint(*d)}) : s(t::kR28ReasonUnknown));
}

// What a rule's test reaches beyond the plain one.
enum class Reach {
  Usual,
  // The path patterns are plain substrings in every place, the user's own
  // places too: the rule protects, and a false "Protected" loses nothing.
  Protects,
  // Only the entries the location itself lists, never a drill-down child:
  // the rule grades what lies directly in the place.
  Listed,
};

// One rule of the chain: it holds when the path holds one of `path_any` (and,
// when `path_also` is given, one of those as well), or when the category is
// one of `categories`. A rule with neither is the fallback.
struct SafetyRule {
  std::string_view id;
  std::vector<std::string_view> path_any;
  std::vector<std::string_view> path_also;
  std::vector<std::string_view> categories;
  SafetyExplanation (*build)(const Context&);
  Reach reach = Reach::Usual;
};

const std::vector<SafetyRule>& rules() {
  static const std::vector<SafetyRule> table = {
      {"R1", {p::kSystem, p::kUsr, p::kBin, p::kSbin}, {}, {}, r1, Reach::Protects},
      {"R2", {p::kSsh}, {}, {}, r2, Reach::Protects},
      {"R3", {p::kGnupg}, {}, {}, r3, Reach::Protects},
      {"R4", {p::kKeychain}, {}, {}, r4, Reach::Protects},
      {"R5", {p::kComApple}, {p::kApplicationSupport, p::kPreferences}, {}, r5, Reach::Protects},
      {"R6", {p::kDerivedData}, {}, {}, r6},
      {"R7", {p::kNodeModules}, {}, {}, r7},
      {"R8", {p::kDocker}, {p::kOverlay, p::kData, p::kComDockerDocker}, {}, r8},
      {"R9", {p::kCaches}, {}, {}, r9},
      {"R10", {p::kLogs}, {}, {}, r10},
      {"R11", {p::kTrash}, {}, {}, r11},
      {"R12", {p::kTargetDebug, p::kTargetRelease}, {}, {}, r12},
      {"R13", {p::kDotBuild}, {}, {}, r13},
      {"R14", {p::kCocoapods}, {}, {}, r14},
      {"R15", {p::kDotNpm, p::kCacache}, {}, {}, r15},
      {"R16", {p::kDotYarnCache, p::kYarnCache}, {}, {}, r16},
      {"R17", {p::kGradle}, {}, {}, r17},
      {"R18", {p::kPycache}, {}, {}, r18},
      {"R19", {p::kCargoRegistry}, {}, {}, r19},
      {"R20", {p::kCoreSimulator}, {}, {}, r20},
      {"R21", {p::kXcode}, {p::kArchives}, {}, r21},
      {"R22", {p::kApplicationSupport}, {}, {}, r22},
      {"R23", {p::kSavedApplicationState}, {}, {}, r23},
      {"R24", {}, {}, {category::kMusic}, r24},
      {"R25", {}, {}, {category::kDesktop, category::kDocuments}, r25},
      {"R26", {}, {}, {category::kDownloads}, r26, Reach::Listed},
      {"R27", {}, {}, {category::kApplications}, r27},
      {"R28", {}, {}, {}, r28},
  };
  return table;
}

bool holds_any(const Context& c, const std::vector<std::string_view>& patterns, bool as_written) {
  for (std::string_view pat : patterns)
    if (c.path_has(pat, as_written)) return true;
  return false;
}

// `as_written`: the rule's plain test, as a verdict that does not end Safe
// takes it.
bool holds(const SafetyRule& rule, const Context& c, bool as_written) {
  if (!rule.path_any.empty()) {
    as_written = as_written || rule.reach == Reach::Protects;
    return holds_any(c, rule.path_any, as_written) &&
           (rule.path_also.empty() || holds_any(c, rule.path_also, as_written));
  }
  if (rule.reach == Reach::Listed && c.entry.drilled) return false;
  if (!rule.categories.empty()) {
    for (std::string_view cat : rule.categories)
      if (c.category == cat) return true;
    return false;
  }
  return true;
}

struct Fired {
  const SafetyRule* rule;
  SafetyExplanation record;
};

// The answer of the rules that judge a place itself (its category's rule,
// else the last one), as if no tool's rule had held.
Fired place_rule(const Context& c) {
  for (const SafetyRule& rule : rules()) {
    if (rule.path_any.empty() && holds(rule, c, /*as_written=*/true)) return {&rule, rule.build(c)};
  }
  return {&rules().back(), rules().back().build(c)};
}

// The first rule whose plain test holds decides, unless its verdict ends
// Safe without the tool's own mark: a name alone never makes the user's
// files Safe. In the user's own places a tool's cautious verdict stands only
// where it protects more than the place's own answer (a lower score; on a
// tie the tool's rule, which comes first): a name there may be the user's
// own folder, and advice to clean it ("causes no data loss") would be false.
Fired first_rule(const Context& c) {
  for (const SafetyRule& rule : rules()) {
    if (!holds(rule, c, /*as_written=*/true)) continue;
    SafetyExplanation r = rule.build(c);
    if (r.safety == SafetyLevel::Safe && !holds(rule, c, /*as_written=*/false)) continue;
    if (c.own_place && r.safety != SafetyLevel::Safe && !rule.path_any.empty() && rule.reach != Reach::Protects) {
      Fired place = place_rule(c);
      if (place.record.safety_score < r.safety_score) return place;
    }
    return {&rule, std::move(r)};
  }
  return {&rules().back(), rules().back().build(c)};
}

// Work that git shows uncommitted (or could not rule out) is the user's own,
// whatever tool's folder holds it: the item is kept as the personal folders
// keep it, and says why.
void keep_uncommitted_work(SafetyExplanation& r, const GitAnswer& git) {
  r.safety = SafetyLevel::Review;
  r.safety_score = 2;
  r.verdict = s(git.unanswered ? t::kR25VerdictUnanswered : t::kR25VerdictDirty);
  r.verdict_reason = unanswered_or_dirty_reason(git);
  r.impact = s(t::kR25Impact);
  r.recovery_method = s(t::kR25Recovery);
}

// Whether a record advises removing the item, or reassures about it: every
// Safe one, and the Review ones that say how to go about removing it (stop
// the containers, close Xcode, "probably safe") rather than to keep it.
bool advises_removal(const SafetyExplanation& r) {
  if (r.safety == SafetyLevel::Safe) return true;
  if (r.safety != SafetyLevel::Review || platform::starts_with(r.verdict, "\U0001F6AB")) return false;
  for (std::string_view keeps : {t::kUnreachedVerdict, t::kR17OtherVerdict, t::kR24VerdictProjectActive,
                                 t::kR24VerdictLibraryActive, t::kR24VerdictLibraryOld, t::kR26VerdictRecent,
                                 t::kR27VerdictRecent, t::kR28VerdictUnknown}) {
    if (r.verdict == keeps) return false;
  }
  return true;
}

// What the walk did not reach may hold anything: the item is kept for a
// look, and says why.
void keep_unreached(SafetyExplanation& r) {
  r.safety = SafetyLevel::Review;
  r.safety_score = 3;
  r.verdict = s(t::kUnreachedVerdict);
  r.verdict_reason = s(t::kUnreachedReason);
  r.impact = s(t::kR28Impact);
  r.recovery_method = s(t::kR28Recovery);
}

}  // namespace

SafetyExplanation classify_safety(const EntryInfo& entry, std::string_view category, const SystemState& state,
                                  const DirFacts* dir_facts) {
  const Context c(entry, category, state, dir_facts);
  Fired fired = first_rule(c);
  const SafetyRule& rule = *fired.rule;
  SafetyExplanation r = std::move(fired.record);
  // A drilled child below Downloads falls past the place's own rule to the
  // last one; uncommitted work in it is still the user's, as the place's
  // own entries would say.
  const bool drilled_fallback = c.entry.drilled && &rule == &rules().back();
  if ((advises_removal(r) || drilled_fallback) && c.git.dirty) keep_uncommitted_work(r, c.git);
  // In Gradle's home whatever rule found a cache word, only its own cache
  // folders are its to clean: the rest may be the user's keys and settings.
  if (r.safety == SafetyLevel::Safe && outside_gradle_caches(c)) r = gradle_home_other(c);
  // Commits git does not show on a remote outside the home may exist only
  // here, whatever tool's folder holds them: never Safe, never advised for
  // removal, and advised as a personal folder advises a committed project.
  if (advises_removal(r) && c.git.repository && !c.git.on_remote) {
    r = git_project_to_archive(c);
    // In a tool's folder only the commits may be the user's: the texts say
    // that, not that the whole folder is the user's own data.
    if (!rule.path_any.empty()) {
      r.description = fill(t::kLocalCommitsDescription, {c.entry.name});
      r.impact = s(t::kLocalCommitsImpact);
      r.recovery_method = s(t::kLocalCommitsRecovery);
    }
  }
  // Nor is what the walk never reached.
  if (advises_removal(r) && c.git.unreached) keep_unreached(r);
  // Not git's to answer for: another system's repository.
  if (c.git.other_vcs && r.verdict == t::kR25VerdictUnanswered) r.verdict_reason = s(t::kR25ReasonOtherVcs);
  // A project's Gradle folder is Gradle's cache only in what Gradle makes there.
  if (r.safety == SafetyLevel::Safe && c.entry.gradle_project_foreign) r = gradle_project_other(c);
  // A password, a token or a key is the user's, whatever folder holds it.
  if (r.safety == SafetyLevel::Safe && (c.entry.holds_credentials || (c.facts && c.facts->holds_credentials))) {
    r = record(SafetyLevel::Review, 3, fill(t::kCredentialDescription, {c.entry.name}), s(t::kCredentialImpact),
               t::kCredentialRecovery, s(t::kOwnerYou), t::kCredentialVerdict, s(t::kCredentialReason));
  }
  return r;
}

std::string_view safety_rule_id(const EntryInfo& entry, std::string_view category, const SystemState& state,
                                const DirFacts* dir_facts) {
  return first_rule(Context(entry, category, state, dir_facts)).rule->id;
}

}  // namespace quorvane::scanner
