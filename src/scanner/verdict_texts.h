/*
 * Holds the user-facing texts of the second-stage verdict as compile-time string views, grouped by
 * the rule that emits them. Most groups follow one shape: a rebuild cost, side effects, a why-here
 * line, numbered reasons, evidence lines that start with a ✓ or ✗ mark, and a closing why. A text
 * with a {} slot is a template whose slot must be filled before it is shown; every other text is
 * used whole. Because each constant is inline constexpr in a header, every file that includes it
 * shares one definition and no storage is set up at start.
 */
#pragma once
// Texts of the verdict builder (stage two), in rule order.
// Every text is the system's own, byte for byte; keep them in rule order so
// that a rule and its texts can be read side by side.
#include <string_view>

namespace quorvane::scanner::verdict_text {

// Recommendations, action labels and risk levels.
inline constexpr std::string_view kClean = "Clean";
// The four recommendation words run from the most open advice to the most guarded, and the five
// risk words below run in rising order from None to Critical.
inline constexpr std::string_view kReviewFirst = "Review First";
inline constexpr std::string_view kArchive = "Archive";
inline constexpr std::string_view kDoNotTouch = "Do Not Touch";
// "None" is a word shown to the user as a risk level, not an absent value, so an empty view must
// not stand in for it.
inline constexpr std::string_view kRiskNone = "None";
inline constexpr std::string_view kRiskLow = "Low";
inline constexpr std::string_view kRiskMedium = "Medium";
inline constexpr std::string_view kRiskHigh = "High";
inline constexpr std::string_view kRiskCritical = "Critical";
// Action labels are kept apart from the recommendation words: kArchive is a recommendation while
// kActionArchiveProject labels the action, so the two are not interchangeable even though they
// share a word.
inline constexpr std::string_view kActionCleanCache = "Clean Cache";
inline constexpr std::string_view kActionRemove = "Remove";
inline constexpr std::string_view kActionArchiveProject = "Archive Project";

// Shared texts: regeneration, vault, confirmation.
inline constexpr std::string_view kRegenerates = "Quorvane verified this data regenerates automatically, contains no personal files, and has no active dependencies. Cleaning reclaims space with zero permanent loss.";
// The retention period is written into this sentence as plain text rather than a {} slot, so it
// will not follow any change to how long the vault keeps data unless this text is edited too.
inline constexpr std::string_view kVaultKeeps = "If our analysis is wrong, the Recovery Vault keeps this data for 14 days. You can restore it with one click.";
// Speaks of data that already sits in the vault, while kVaultKeeps speaks of data about to be
// cleaned, so the two differ in tense and are not interchangeable.
inline constexpr std::string_view kStillInVault = "If you still need this data, it remains in the Recovery Vault. Nothing is permanently deleted without your explicit confirmation.";

// P1 protected items
inline constexpr std::string_view kP1Rebuild = "Requires macOS reinstall";
// No P1 text has a slot, so every protected item gets the same words whatever its name or path.
inline constexpr std::string_view kP1SideEffects = "System will not function";
inline constexpr std::string_view kP1WhyHere = "macOS requires this for basic operation.";
inline constexpr std::string_view kP1Reason1 = "System-critical file";
inline constexpr std::string_view kP1Reason2 = "Cannot be rebuilt without reinstallation";
inline constexpr std::string_view kP1Reason3 = "Active system dependency";
// All four P1 evidence lines carry the ✓ mark even though they argue against removal: here the
// mark says a check was confirmed, not that the item is fit to clean.
inline constexpr std::string_view kP1Evidence1 = "✓ System-critical component";
inline constexpr std::string_view kP1Evidence2 = "✓ Active dependency detected";
inline constexpr std::string_view kP1Evidence3 = "✓ Cannot be regenerated";
inline constexpr std::string_view kP1Evidence4 = "✓ Contains irreplaceable data";
inline constexpr std::string_view kP1Why = "This is a system-critical or irreplaceable item. Quorvane detected active dependencies and no safe way to remove it.";
// P1 is the only group with a what-if-wrong text of its own, and unlike kVaultKeeps it offers no
// way back, since removal is refused outright.
inline constexpr std::string_view kP1WhatIfWrong = "N/A — Quorvane will not allow removal of this item.";

// A1 archive items
inline constexpr std::string_view kNotAccessedDays = "✓ Not accessed in {} days";
// The access lines come as a pair, ✓ for idle and ✗ for recent, and each carries the day count in
// its one slot: 120 gives "✓ Not accessed in 120 days", and 3 gives "✗ Recently accessed (3 days
// ago)".
inline constexpr std::string_view kRecentlyAccessed = "✗ Recently accessed ({} days ago)";
// Uncommitted changes have three texts: these two for a clear answer, and kUncommittedUnchecked
// for a check that gave none, so a failed check has its own ✗ line instead of borrowing the ✓ one.
inline constexpr std::string_view kHasUncommitted = "✗ Has uncommitted changes";
inline constexpr std::string_view kNoUncommitted = "✓ No uncommitted changes";
// Version control is a ✓/✗ pair with no slot; kCommitsOnlyHere below can stand beside the ✓ line,
// because having a repository does not prove its commits are held anywhere else.
inline constexpr std::string_view kHasVersionControl = "✓ Has version control backup";
inline constexpr std::string_view kNoVersionControl = "✗ No version control detected";
// Ours: where git gave no whole answer, and where git shows commits that no
// remote branch holds.
inline constexpr std::string_view kUncommittedUnchecked = "✗ Could not check for uncommitted changes";
// Both of these texts are marked ✗, so each one counts against removal in the evidence list.
inline constexpr std::string_view kCommitsOnlyHere = "✗ No remote copy confirmed — some commits may exist only in this folder";
inline constexpr std::string_view kA1Rebuild = "Cannot rebuild — this is your original work";
inline constexpr std::string_view kA1SideEffects = "Your files are permanently removed unless backed up";
// The slot names where the item is stored and ends the sentence, which supplies its own full stop,
// so the filled value should carry none of its own.
inline constexpr std::string_view kA1WhyHere = "This is your personal file/project stored on {}.";
// Reason texts in this file carry no ✓ or ✗ mark; where the same words are also needed as an
// evidence line, the marked form is a separate constant with a Check suffix.
inline constexpr std::string_view kA1Reason1 = "Contains your personal data";
inline constexpr std::string_view kA1Reason2 = "Cannot be re-downloaded";
inline constexpr std::string_view kA1Reason3 = "No automatic backup detected";
// kV1Why and kV3Why open with the same first sentence as this one, but this is the only one that
// advises archiving to external storage rather than review.
inline constexpr std::string_view kA1Why = "This appears to be inactive personal data. Quorvane recommends archiving to external storage rather than deleting, because this content cannot be re-downloaded.";

// V0 uncommitted work (ours): an item the safety rules kept for the work git
// shows uncommitted, or could not rule out, wherever it lies. Its advice
// speaks of that work, from the verdict to the confidence.
inline constexpr std::string_view kV0SideEffects = "Work that is not committed is lost unless it is backed up";
// The slot takes the item's name and opens the sentence, so the filled value is the first thing
// the user reads.
inline constexpr std::string_view kV0WhyHere = "{} is a Git project that holds your own work.";
// The Dirty and Unanswered reasons pair by suffix with kV0WhyDirty and kV0WhyUnanswered below, so
// the reason list and the closing text can tell the same story.
inline constexpr std::string_view kV0ReasonDirty = "Has uncommitted code changes";
inline constexpr std::string_view kV0ReasonUnanswered = "Uncommitted changes not ruled out";
// Has no Dirty or Unanswered suffix and fits both of those cases; the unreached case below has its
// own second and third reasons.
inline constexpr std::string_view kV0Reason3 = "Commit or back up the work before removing";
inline constexpr std::string_view kV0WhyDirty = "Git shows work in this folder that is not committed. Quorvane recommends keeping it until that work is committed or backed up.";
// Unlike kV0WhyDirty, this text claims nothing about the state of the work, only that the question
// had no answer.
inline constexpr std::string_view kV0WhyUnanswered = "Git could not tell whether the work in this folder is committed. Quorvane recommends keeping it until you have checked.";
// The same for a repository of a system git cannot ask, and for a folder the
// walk did not read to the bottom.
inline constexpr std::string_view kV0WhyHereOtherVcs = "{} holds a Mercurial, Jujutsu or Fossil repository that Quorvane cannot check.";
// The other-repository case has only this one reason text of its own, and no evidence line of its
// own, unlike the unreached case with kUnreachedCheck.
inline constexpr std::string_view kV0ReasonOtherVcs = "Work in it not checked";
inline constexpr std::string_view kV0WhyOtherVcs = "Quorvane cannot ask Mercurial, Jujutsu or Fossil whether the work in this folder is kept anywhere else. Quorvane recommends keeping it until you have checked.";
// Has the same words as kV0ReasonUnreached plus the ✗ mark, so the evidence list carries the mark
// while the reason list stays unmarked.
inline constexpr std::string_view kUnreachedCheck = "✗ Not every folder inside could be checked";
// As in kV0WhyHere and kV0WhyHereOtherVcs, the slot takes the item's name and opens the sentence.
inline constexpr std::string_view kV0WhyHereUnreached = "{} holds folders Quorvane could not look into.";
inline constexpr std::string_view kV0ReasonUnreached = "Not every folder inside could be checked";
inline constexpr std::string_view kV0ReasonUnreached2 = "What they hold may exist nowhere else";
inline constexpr std::string_view kV0ReasonUnreached3 = "Check what it holds before removing";
// One text covers both a folder that lies beyond the scan's depth and one that could not be read,
// so the user is not told which of the two applied.
inline constexpr std::string_view kV0WhyUnreached = "Part of this folder lies deeper than the scan looks, or could not be read, so Quorvane cannot tell what it holds. Quorvane recommends keeping it until you have checked.";

// V1 downloaded file
inline constexpr std::string_view kNotOpenedDays = "✓ Not opened in {} days";
// kNotOpenedDays above has no recently-opened partner anywhere in this file, and this ✗ line is
// the marked twin of kV1Reason3.
inline constexpr std::string_view kCannotRegenerateCheck = "✗ Cannot be auto-regenerated";
inline constexpr std::string_view kV1Rebuild = "Re-download from original source if available";
inline constexpr std::string_view kV1SideEffects = "File is permanently removed — check if you still need it";
// Has no slot, so every downloaded file gets the same explanation whatever its name or age.
inline constexpr std::string_view kV1WhyHere = "You downloaded this file from the internet. Downloads accumulate and are often forgotten.";
inline constexpr std::string_view kV1Reason1 = "Downloaded file — may be one-time use";
inline constexpr std::string_view kV1Reason2 = "Check if you still need it";
inline constexpr std::string_view kV1Reason3 = "Cannot be auto-regenerated";
// Shares its first sentence with kA1Why and kV3Why; only the advice and its cause differ.
inline constexpr std::string_view kV1Why = "This appears to be inactive personal data. Quorvane recommends reviewing before removal, because this content may not be re-downloadable.";

// V2 simulator runtimes
inline constexpr std::string_view kXcodeOpen = "✗ Xcode is currently open";
// Running-state evidence comes three ways: open, not running, or unchecked. The unchecked case
// carries ✗ like the open case, so a failed check counts against removal.
inline constexpr std::string_view kXcodeUnchecked = "✗ Could not check whether Xcode is open";
inline constexpr std::string_view kXcodeNotRunning = "✓ Xcode is not running";
// No kV2Evidence1 constant exists, so the group's evidence numbering starts at two.
inline constexpr std::string_view kV2Evidence2 = "✓ Re-downloadable from Apple";
inline constexpr std::string_view kV2Evidence3 = "✓ No personal project data";
// The time range here and the size in kV2WhyHere are fixed text, not slots, so they read the same
// whatever the item's real size.
inline constexpr std::string_view kV2Rebuild = "10-20 minutes (re-downloads from Apple)";
inline constexpr std::string_view kV2SideEffects = "Simulator runtimes need to be re-downloaded before iOS testing";
inline constexpr std::string_view kV2WhyHere = "Xcode downloads iOS simulator runtimes (5-8GB each) to test apps on virtual devices.";
inline constexpr std::string_view kV2Reason1 = "Large but re-downloadable";
inline constexpr std::string_view kV2Reason2 = "Only needed for iOS development";
// This reason keeps the cost of re-downloading in view even though kV2Reason1 calls the data
// re-downloadable.
inline constexpr std::string_view kV2Reason3 = "Takes time to re-download";
inline constexpr std::string_view kV2Why = "Quorvane verified this data can be re-downloaded but requires significant time. Review whether you actively use iOS simulators.";

// V3 application settings
inline constexpr std::string_view kAppRunning = "✗ App is currently running";
// Follows the same three-way pattern as the Xcode lines: a failed check gets its own ✗ line rather
// than reading as "not running".
inline constexpr std::string_view kAppUnchecked = "✗ Could not check whether the app is running";
inline constexpr std::string_view kAppNotRunning = "✓ App is not running";
// A ✓/✗ pair on modification age, each with the day count in its slot: 200 gives "✓ Not modified
// in 200 days", and 2 gives "✗ Recently modified (2 days ago)".
inline constexpr std::string_view kNotModifiedDays = "✓ Not modified in {} days";
inline constexpr std::string_view kRecentlyModifiedDays = "✗ Recently modified ({} days ago)";
inline constexpr std::string_view kV3Rebuild = "App will need to be reconfigured and logged in again";
inline constexpr std::string_view kV3SideEffects = "App resets to fresh state — logins and preferences lost";
// The slot takes the app's name and opens the sentence.
inline constexpr std::string_view kV3WhyHere = "{} stores settings, login sessions, and local data here.";
inline constexpr std::string_view kV3Reason1 = "May contain login sessions";
inline constexpr std::string_view kV3Reason2 = "App preferences will be lost";
// The only V3 reason that asks for a decision from the user; the other two state what is lost.
inline constexpr std::string_view kV3Reason3 = "Review if app is still used";
inline constexpr std::string_view kV3Why = "This appears to be inactive personal data. Quorvane recommends reviewing before removal, because this content contains app settings that cannot be auto-regenerated.";

// V4 undetermined purpose
inline constexpr std::string_view kRecentlyModified = "✗ Recently modified";
// kRecentlyModified above has no slot, unlike kRecentlyModifiedDays, so it can be used where no
// day count is to hand.
inline constexpr std::string_view kV4Evidence2 = "✗ Purpose not fully determined";
inline constexpr std::string_view kV4Rebuild = "Varies — review contents first";
inline constexpr std::string_view kV4SideEffects = "Unknown — inspect before removing";
// The slot takes the item's name and opens the sentence.
inline constexpr std::string_view kV4WhyHere = "{} may contain important data. Review before deciding.";
inline constexpr std::string_view kV4Reason1 = "Purpose not fully determined";
inline constexpr std::string_view kV4Reason2 = "Review contents before removing";
// This reason names the vault in the same words as the shared texts kVaultKeeps and kStillInVault,
// so a change to that name has to reach all three.
inline constexpr std::string_view kV4Reason3 = "Use Recovery Vault for safety";
inline constexpr std::string_view kV4Why = "Quorvane could not fully determine the purpose of this item. Manual review recommended before removal.";

// S1 container engine data
inline constexpr std::string_view kS1EngineStopped = "✓ Docker is not running";
// Container evidence comes three ways, as with the Xcode and app lines, and kS1EngineStopped above
// covers the case where the engine is not running at all.
inline constexpr std::string_view kS1ActiveContainers = "✗ Active containers detected";
inline constexpr std::string_view kS1ContainersUnchecked = "✗ Could not check for active containers";
inline constexpr std::string_view kS1NoActiveContainers = "✓ No active containers";
inline constexpr std::string_view kS1Evidence2 = "✓ Auto-generated cache — recreates on demand";
inline constexpr std::string_view kS1Evidence3 = "✓ No personal files — only downloaded images";
// The dependency lines also come three ways, "depend", "may depend" and "none"; the "may" form
// matches the unchecked container line in tone.
inline constexpr std::string_view kS1DependOnData = "✗ Containers depend on this data";
inline constexpr std::string_view kS1MayDependOnData = "✗ Containers may depend on this data";
inline constexpr std::string_view kS1NoDependencies = "✓ No active dependencies";
// Like the other rebuild texts in the S groups, the time is a fixed range in the text, not a slot.
inline constexpr std::string_view kS1Rebuild = "1-5 minutes (re-downloads images on demand)";
inline constexpr std::string_view kS1SideEffects = "Docker will re-download container images when you need them next";
inline constexpr std::string_view kS1WhyHere = "You build software. Docker stores container images, build layers, and cached dependencies. This grows every time you pull or build an image.";
// Has no rule prefix and no mark; its marked twin is kRegeneratesAutomaticallyCheck, kept in the
// S16 group.
inline constexpr std::string_view kRegeneratesAutomatically = "Regenerates automatically";
inline constexpr std::string_view kS1Reason2 = "No personal files inside";
// The three container reasons match the three container evidence lines, so each container state
// has a reason that speaks to it; the unchecked one still asks the user to stop any containers
// first.
inline constexpr std::string_view kS1ReasonContainers = "Active containers detected — stop them first";
inline constexpr std::string_view kS1ReasonUnchecked = "Could not check for active containers — stop any first";
inline constexpr std::string_view kS1ReasonNoContainers = "No active containers detected";

// S2 package dependency folder
inline constexpr std::string_view kS2Evidence1 = "✓ Contains only downloaded libraries";
// S2 evidence and reasons mostly repeat one statement with and without the ✓, but the source-code
// lines differ in wording: "in a separate folder" here, "elsewhere" in kS2Reason2.
inline constexpr std::string_view kS2Evidence2 = "✓ Your source code is in a separate folder";
inline constexpr std::string_view kS2Evidence3 = "✓ Rebuilds with 'npm install' in seconds";
inline constexpr std::string_view kS2Evidence4 = "✓ No login credentials or personal data";
// The rebuild time is fixed text; no slot carries the project's real size.
inline constexpr std::string_view kS2Rebuild = "10-30 seconds (npm install)";
inline constexpr std::string_view kS2SideEffects = "None — your code is untouched";
inline constexpr std::string_view kS2WhyHere = "Every npm project downloads its own copy of libraries. This is a duplicate download, not your work.";
inline constexpr std::string_view kS2Reason1 = "Contains only downloaded libraries";
inline constexpr std::string_view kS2Reason2 = "Your source code is elsewhere";
inline constexpr std::string_view kS2Reason3 = "Rebuilds with one command";
// S2 has four reasons, one for each of its four evidence lines.
inline constexpr std::string_view kS2Reason4 = "No login or personal data";

// S3 Xcode build data
inline constexpr std::string_view kS3Rebuild = "2-5 minutes (Xcode rebuilds on open)";
// No kS3Evidence1 constant exists, so the group's evidence numbering starts at two.
inline constexpr std::string_view kS3SideEffects = "Xcode will recompile your project on next open";
inline constexpr std::string_view kS3WhyHere = "Xcode generates compiled code and indexes every time you build. This is purely build output, not your source code.";
inline constexpr std::string_view kS3Evidence2 = "✓ Auto-generated build cache — recreates on compile";
inline constexpr std::string_view kS3Evidence3 = "✓ No personal files — only compiled binaries";
inline constexpr std::string_view kS3Evidence4 = "✓ Source code stored separately";
// Four reasons stand against three S3 evidence lines, so the lists do not pair one to one.
inline constexpr std::string_view kS3Reason1 = "Contains only compiled output";
inline constexpr std::string_view kS3Reason2 = "Your .swift source files are untouched";
inline constexpr std::string_view kS3Reason3 = "Xcode rebuilds automatically";
inline constexpr std::string_view kS3Reason4 = "No personal data or settings";

// S4 package-manager download cache
inline constexpr std::string_view kS4Rebuild = "Instant (rebuilds as you install packages)";
// Speaks of a slower install, not of lost data, which fits a cache whose contents the package
// manager fetches again.
inline constexpr std::string_view kS4SideEffects = "npm installs will be slightly slower until cache rebuilds";
inline constexpr std::string_view kS4WhyHere = "npm keeps a copy of every package you've ever installed to speed up future installs. It accumulates over time.";
// The four evidence lines match the reasons in meaning, but only the first two match them word for
// word.
inline constexpr std::string_view kS4Evidence1 = "✓ Contains only cached package downloads";
inline constexpr std::string_view kS4Evidence2 = "✓ Rebuilds automatically on next install";
inline constexpr std::string_view kS4Evidence3 = "✓ No personal data or credentials";
inline constexpr std::string_view kS4Evidence4 = "✓ No effect on existing projects";
inline constexpr std::string_view kS4Reason1 = "Contains only cached downloads";
inline constexpr std::string_view kS4Reason2 = "Rebuilds automatically on next install";
// Has no rule prefix and no mark; its marked twin is kNoPersonalDataCheck in S6, and S4 numbers
// its reasons 1, 2 and 4, with no Reason3 constant.
inline constexpr std::string_view kNoPersonalData = "No personal data";
inline constexpr std::string_view kS4Reason4 = "No effect on existing projects";

// S5 crate registry cache. The why-here text names the registry host between its two parts.
inline constexpr std::string_view kS5Rebuild = "1-2 minutes (Cargo re-downloads on build)";
inline constexpr std::string_view kS5SideEffects = "First Rust build will be slower while crates download";
// The sentence is built as kS5WhyHereBefore, the host, then kS5WhyHereAfter: Before ends in a
// space and After starts with the full stop, so a host H needs no padding, giving "…source code
// from H. This is the local cache…".
inline constexpr std::string_view kS5WhyHereBefore = "Cargo downloads crate source code from ";
inline constexpr std::string_view kS5WhyHereAfter = ". This is the local cache of those downloads.";
inline constexpr std::string_view kS5Evidence1 = "✓ Contains only downloaded crate sources";
inline constexpr std::string_view kS5Evidence2 = "✓ Your Rust code is untouched";
inline constexpr std::string_view kS5Evidence3 = "✓ Cargo re-downloads on demand";
inline constexpr std::string_view kS5Evidence4 = "✓ Nothing unique or personal";
// The four S5 reasons repeat the four evidence lines word for word, without the ✓.
inline constexpr std::string_view kS5Reason1 = "Contains only downloaded crate sources";
inline constexpr std::string_view kS5Reason2 = "Your Rust code is untouched";
inline constexpr std::string_view kS5Reason3 = "Cargo re-downloads on demand";
inline constexpr std::string_view kS5Reason4 = "Nothing unique or personal";

// S6 compiler output folders
inline constexpr std::string_view kS6Rebuild = "1-5 minutes (cargo build)";
// Warns only that the next build is slower, since only compiled output is at stake.
inline constexpr std::string_view kS6SideEffects = "Next build will do a full compile instead of incremental";
inline constexpr std::string_view kS6WhyHere = "Rust compiles your code into binary files stored here. This is output, not source.";
inline constexpr std::string_view kS6Evidence1 = "✓ Contains only compiled binaries";
inline constexpr std::string_view kS6Evidence2 = "✓ Source code (.rs files) is untouched";
inline constexpr std::string_view kS6Evidence3 = "✓ Rebuilds with cargo build";
// Has no rule prefix; it is the marked twin of kNoPersonalData in S4.
inline constexpr std::string_view kNoPersonalDataCheck = "✓ No personal data";
// The three S6 reasons repeat the first three evidence lines word for word, without the ✓.
inline constexpr std::string_view kS6Reason1 = "Contains only compiled binaries";
inline constexpr std::string_view kS6Reason2 = "Source code (.rs files) is untouched";
inline constexpr std::string_view kS6Reason3 = "Rebuilds with cargo build";

// S7 application cache
inline constexpr std::string_view kS7Rebuild = "Automatic (app rebuilds cache on use)";
// This is the only side-effects text in the file with a slot; like kS7WhyHere, it takes the app's
// name and opens the sentence.
inline constexpr std::string_view kS7SideEffects = "{} may take a moment longer to start next time";
inline constexpr std::string_view kS7WhyHere = "{} stores temporary data here to load faster. It grows over time and is never automatically cleaned.";
inline constexpr std::string_view kS7Evidence2 = "✓ Auto-generated cache — recreates on use";
inline constexpr std::string_view kS7Evidence3 = "✓ No personal files in cache data";
// The two use lines are worded differently: ✓ puts the bare day count in brackets, while ✗ adds
// "days ago"; 30 gives "✓ Not recently used (30 days)", and 1 gives "✗ Recently used (1 days
// ago)".
inline constexpr std::string_view kS7NotRecentlyUsed = "✓ Not recently used ({} days)";
inline constexpr std::string_view kRecentlyUsedDays = "✗ Recently used ({} days ago)";
// Has no rule prefix and no mark; its marked twin is kNoPersonalFilesDetectedCheck in S16.
inline constexpr std::string_view kNoPersonalFilesDetected = "No personal files detected";
// S7 defines only its third and fourth reasons as constants of its own.
inline constexpr std::string_view kS7Reason3 = "No active processes using it";
inline constexpr std::string_view kS7Reason4 = "Backup not required";

// S8 log files
inline constexpr std::string_view kS8Rebuild = "Instant (new logs created automatically)";
// Unlike most side-effects texts here, this one tells the user what they lose rather than how it
// is rebuilt.
inline constexpr std::string_view kS8SideEffects = "You lose historical debugging info, which you likely don't need";
inline constexpr std::string_view kS8WhyHere = "Applications write log files to record what they do. These accumulate forever.";
// S8's evidence and reasons are the same four statements, word for word, once with the ✓ and once
// without.
inline constexpr std::string_view kS8Evidence1 = "✓ Contains only historical text records";
inline constexpr std::string_view kS8Evidence2 = "✓ No impact on app functionality";
inline constexpr std::string_view kS8Evidence3 = "✓ New logs generated automatically";
inline constexpr std::string_view kS8Evidence4 = "✓ No personal data at risk";
inline constexpr std::string_view kS8Reason1 = "Contains only historical text records";
inline constexpr std::string_view kS8Reason2 = "No impact on app functionality";
inline constexpr std::string_view kS8Reason3 = "New logs generated automatically";
inline constexpr std::string_view kS8Reason4 = "No personal data at risk";

// S9 trash
inline constexpr std::string_view kS9Rebuild = "N/A — you already deleted these";
// Both the rebuild and side-effects texts rest on the user having already discarded the files, not
// on any check of their contents.
inline constexpr std::string_view kS9SideEffects = "None — these files are already discarded";
inline constexpr std::string_view kS9WhyHere = "Files you dragged to trash stay here until you empty it, consuming disk space.";
// The first and third evidence lines match the reasons word for word; the second drops "detected"
// in kS9Reason2.
inline constexpr std::string_view kS9Evidence1 = "✓ You already decided to delete these";
inline constexpr std::string_view kS9Evidence2 = "✓ No active use detected";
inline constexpr std::string_view kS9Evidence3 = "✓ Just occupying space unnecessarily";
inline constexpr std::string_view kS9Reason1 = "You already decided to delete these";
inline constexpr std::string_view kS9Reason2 = "No active use";
inline constexpr std::string_view kS9Reason3 = "Just occupying space unnecessarily";

// S10 library download cache
inline constexpr std::string_view kS10Rebuild = "1-2 minutes (pod install)";
inline constexpr std::string_view kS10SideEffects = "Next pod install will download from network instead of cache";
inline constexpr std::string_view kS10WhyHere = "CocoaPods caches every iOS library you've ever used. This grows with each project.";
// All three S10 evidence lines repeat the reasons word for word, with the ✓ added.
inline constexpr std::string_view kS10Evidence1 = "✓ Contains only cached library downloads";
inline constexpr std::string_view kS10Evidence2 = "✓ Podfile defines what to restore";
inline constexpr std::string_view kS10Evidence3 = "✓ Rebuilds with pod install";
inline constexpr std::string_view kS10Reason1 = "Contains only cached library downloads";
inline constexpr std::string_view kS10Reason2 = "Podfile defines what to restore";
inline constexpr std::string_view kS10Reason3 = "Rebuilds with pod install";

// S11 build tool cache
inline constexpr std::string_view kS11Rebuild = "2-5 minutes (gradle syncs on open)";
inline constexpr std::string_view kS11SideEffects = "Android Studio will re-sync and re-download dependencies";
inline constexpr std::string_view kS11WhyHere = "Gradle caches compiled artifacts and downloaded dependencies for Java/Android projects.";
// The source-code line has no rule prefix: kSourceSeparateCheck and kSourceSeparate are its marked
// and unmarked forms.
inline constexpr std::string_view kS11Evidence1 = "✓ Contains only build artifacts";
inline constexpr std::string_view kSourceSeparateCheck = "✓ Source code is separate";
inline constexpr std::string_view kS11Evidence3 = "✓ Re-downloads automatically";
inline constexpr std::string_view kS11Reason1 = "Contains only build artifacts";
inline constexpr std::string_view kSourceSeparate = "Source code is separate";
inline constexpr std::string_view kS11Reason3 = "Re-downloads automatically";

// S12 bytecode cache
inline constexpr std::string_view kS12Rebuild = "Instant (Python recreates on run)";
inline constexpr std::string_view kS12SideEffects = "None — Python regenerates these in milliseconds";
inline constexpr std::string_view kS12WhyHere = "Python pre-compiles scripts to bytecode for faster loading. These are auto-generated.";
// S12 numbers its evidence and reasons 1, 2 and 4, with no third constant of either kind.
inline constexpr std::string_view kS12Evidence1 = "✓ Auto-generated bytecode";
inline constexpr std::string_view kS12Evidence2 = "✓ Recreated instantly on run";
inline constexpr std::string_view kS12Evidence4 = "✓ Zero impact on functionality";
inline constexpr std::string_view kS12Reason1 = "Auto-generated bytecode";
inline constexpr std::string_view kS12Reason2 = "Recreated instantly on run";
inline constexpr std::string_view kS12Reason4 = "Zero impact on functionality";

// S13 package build folder
inline constexpr std::string_view kS13Rebuild = "1-3 minutes (swift build)";
inline constexpr std::string_view kS13SideEffects = "Next build will be a full compile";
inline constexpr std::string_view kS13WhyHere = "Swift Package Manager stores compiled dependencies here.";
// S13 defines only the first and third evidence and reason texts.
inline constexpr std::string_view kS13Evidence1 = "✓ Contains only build output";
inline constexpr std::string_view kS13Evidence3 = "✓ Rebuilds automatically";
inline constexpr std::string_view kS13Reason1 = "Contains only build output";
inline constexpr std::string_view kS13Reason3 = "Rebuilds automatically";

// S14 offline package cache
inline constexpr std::string_view kS14Rebuild = "10-30 seconds (yarn install)";
inline constexpr std::string_view kS14SideEffects = "Next yarn install downloads from network";
inline constexpr std::string_view kS14WhyHere = "Yarn keeps offline copies of packages to speed up future installs.";
// S14 numbers its evidence and reasons 1, 2 and 4, with no third constant of either kind.
inline constexpr std::string_view kS14Evidence1 = "✓ Contains only cached packages";
inline constexpr std::string_view kS14Evidence2 = "✓ Yarn re-downloads on demand";
inline constexpr std::string_view kS14Evidence4 = "✓ No effect on projects";
inline constexpr std::string_view kS14Reason1 = "Contains only cached packages";
inline constexpr std::string_view kS14Reason2 = "Yarn re-downloads on demand";
inline constexpr std::string_view kS14Reason4 = "No effect on projects";

// S15 saved window state
inline constexpr std::string_view kS15Rebuild = "Instant (recreated on app launch)";
inline constexpr std::string_view kS15SideEffects = "Apps open fresh instead of restoring last window state";
inline constexpr std::string_view kS15WhyHere = "macOS saves window positions and UI state for every app you use.";
// S15 numbers its evidence and reasons 1, 2 and 4, with no third constant of either kind.
inline constexpr std::string_view kS15Evidence1 = "✓ Contains only UI state";
inline constexpr std::string_view kS15Evidence2 = "✓ Recreated instantly";
inline constexpr std::string_view kS15Evidence4 = "✓ Zero functionality impact";
inline constexpr std::string_view kS15Reason1 = "Contains only UI state";
inline constexpr std::string_view kS15Reason2 = "Recreated instantly";
inline constexpr std::string_view kS15Reason4 = "Zero functionality impact";

// S16 general fallback
inline constexpr std::string_view kS16Rebuild = "Automatic";
// This fallback has no fixed rebuild time, unlike the other S groups.
inline constexpr std::string_view kS16SideEffects = "None expected";
// The slot takes the name of whatever stores the data and opens the sentence.
inline constexpr std::string_view kS16WhyHere = "{} stores cached data here that accumulates over time.";
// These are the marked twins of kRegeneratesAutomatically (S1) and kNoPersonalFilesDetected (S7).
inline constexpr std::string_view kRegeneratesAutomaticallyCheck = "✓ Regenerates automatically";
inline constexpr std::string_view kNoPersonalFilesDetectedCheck = "✓ No personal files detected";
// The only reason text in the file that calls an item safe to remove outright.
inline constexpr std::string_view kS16Reason3 = "Safe to remove";

// S17 installed application
inline constexpr std::string_view kS17Rebuild = "Re-download from App Store or developer website";
inline constexpr std::string_view kS17SideEffects = "The app will no longer be available until re-downloaded";
// The slot takes the app's name in the middle of the sentence, so the filled value should not
// carry its own punctuation.
inline constexpr std::string_view kS17WhyHere = "You installed {} at some point. It takes up space whether you use it or not.";
inline constexpr std::string_view kS17Evidence2 = "✓ Can be re-downloaded anytime";
inline constexpr std::string_view kS17Evidence3 = "✓ App data stored separately";
inline constexpr std::string_view kS17Reason1 = "Can be re-downloaded anytime";
// Has no slot and no mark, unlike kS7NotRecentlyUsed, so it gives no day count.
inline constexpr std::string_view kS17Reason2 = "Not recently used";
// This reason is weaker than kS17Evidence3: the evidence says app data is stored separately, while
// the reason only says it may be.
inline constexpr std::string_view kS17Reason3 = "App data may be stored separately";

}  // namespace quorvane::scanner::verdict_text
