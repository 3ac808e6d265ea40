/*
 * Holds the user-facing texts of the stage-one safety rules, R1 to R28, as named constants grouped
 * by rule. It also holds two shared verdicts and two groups that carry no rule number, one for
 * folders with Git commits that may exist only locally and one for items holding a credential.
 * Each rule's group gives some mix of description, impact, recovery, owner, verdict and reason.
 * Many rules also carry parallel variants for a running, not running or unchecked app or engine,
 * or for recent versus old items. Texts containing "{}" leave slots whose count and order are
 * fixed by their wording, so whatever fills them must supply values in that order. Every constant
 * is an inline constexpr std::string_view over a string literal, so each has one definition across
 * all translation units and views storage that lasts for the whole program.
 */
#pragma once
// Texts of the safety rules (stage one), in rule order.
// Every text is the system's own, byte for byte; keep them in rule order so
// that a rule and its texts can be read side by side.
#include <string_view>

namespace quorvane::scanner::safety_text {

// Shared verdicts.
inline constexpr std::string_view kDoNotDelete = "🚫 DO NOT DELETE";
// Differs from kR21VerdictOld only by the trailing " now", and because texts are kept byte for
// byte the two are not interchangeable. In a UTF-8 build, size() counts bytes, so the check mark
// and the em dash each take more than one, and byte length is not on-screen width.
inline constexpr std::string_view kYesCleanItNow = "✅ YES — Clean it now";

// R1 operating-system folders
inline constexpr std::string_view kR1Description = "macOS system file — required for your computer to boot";
// None of the R1 texts has a slot, so they read the same for every operating-system folder the
// rule matches.
inline constexpr std::string_view kR1Impact = "YOUR MAC WILL NOT START. This is a core operating system file.";
inline constexpr std::string_view kR1Recovery = "Requires full macOS reinstallation from Recovery Mode (⌘+R on boot)";
// Carries no rule number in its name and differs from kR5Owner ("macOS / Apple"), so the two owner
// texts are distinct values rather than one shared constant.
inline constexpr std::string_view kOwnerMacOS = "macOS";
inline constexpr std::string_view kR1Reason = "This is a core macOS system file. Deleting it will break your computer.";

// R2 SSH keys
inline constexpr std::string_view kR2Description = "SSH keys — your identity for GitHub, servers, and remote access";
// Unlike R3 below, R2's recovery says new keys can be generated, so losing SSH keys is described
// as costly rather than always permanent.
inline constexpr std::string_view kR2Impact = "You will be LOCKED OUT of GitHub, all remote servers, and any service using SSH key authentication.";
inline constexpr std::string_view kR2Recovery = "You must generate new keys and manually re-add them to every service. Some access may be permanently lost.";
inline constexpr std::string_view kR2Owner = "SSH / Git / Your servers";
inline constexpr std::string_view kR2Reason = "These are your authentication keys. Deleting them locks you out of remote services.";

// R3 GPG keys
inline constexpr std::string_view kR3Description = "GPG encryption keys — used for signing and encrypting";
// R3's recovery states that private keys cannot be recovered. Its reason repeats that they cannot
// be regenerated, the strongest loss claim among the key rules.
inline constexpr std::string_view kR3Impact = "Any GPG-encrypted files become PERMANENTLY UNREADABLE. Git commit signing breaks.";
inline constexpr std::string_view kR3Recovery = "Cannot recover private keys. Encrypted data is lost forever.";
inline constexpr std::string_view kR3Owner = "GPG / Git";
inline constexpr std::string_view kR3Reason = "Private encryption keys cannot be regenerated. You will lose access to encrypted data permanently.";

// R4 keychains
inline constexpr std::string_view kR4Description = "macOS Keychain — stores ALL your passwords and certificates";
// The R4 texts have no slot and no owner text in this group. They read the same for every keychain
// matched.
inline constexpr std::string_view kR4Impact = "Every saved password gone: WiFi, websites, app licenses, certificates, Apple ID tokens.";
inline constexpr std::string_view kR4Recovery = "Cannot recover. Every password must be manually re-entered or reset.";
inline constexpr std::string_view kR4Reason = "This contains all your saved passwords. There is no way to recover them.";

// R5 system vendor data
inline constexpr std::string_view kR5Description = "Apple system data — {}";
// kR5Description, just above, has one slot at its end after the dash. This impact, the recovery,
// the owner and the reason below it take none.
inline constexpr std::string_view kR5Impact = "May break built-in macOS features (iCloud, Mail, Messages, etc.)";
inline constexpr std::string_view kR5Recovery = "Some regenerates on reboot, some requires macOS reset.";
inline constexpr std::string_view kR5Owner = "macOS / Apple";
inline constexpr std::string_view kR5Reason = "Apple system data. macOS depends on this for core functionality.";

// R6 IDE derived data
inline constexpr std::string_view kR6Description = "Xcode build cache — compiled code and indexes. NOT your source code.";
// The R6 texts have no slot. The timings ("2-5 minutes") are wording only, and nothing in this
// file measures or sets them.
inline constexpr std::string_view kR6Impact = "None. Your projects and source code are untouched. First build after cleaning takes 2-5 minutes instead of seconds.";
inline constexpr std::string_view kR6Recovery = "Automatic. Open any project in Xcode and it rebuilds instantly. No action needed.";
inline constexpr std::string_view kOwnerXcode = "Xcode";
// R6 gives three reasons for three results of checking whether Xcode is open: running, unchecked
// and not running. Only the running state has its own verdict text here.
inline constexpr std::string_view kR6VerdictRunning = "✅ YES — Clean it (close Xcode first)";
inline constexpr std::string_view kR6ReasonRunning = "Xcode is currently open. Close it first, then clean. It rebuilds in 2-5 minutes on next open.";
// The unchecked reason gives the same advice as the running one, to close Xcode first. It never
// claims Xcode is closed, so a failed check is not read as safe.
inline constexpr std::string_view kR6ReasonUnchecked = "Quorvane could not check whether Xcode is open. Close it first, then clean. It rebuilds in 2-5 minutes on next open.";
// Only this not-running reason promises zero data loss, so it fits only where the check answered
// that Xcode is not running.
inline constexpr std::string_view kR6ReasonNotRunning = "Xcode is not running. This is purely build cache. It rebuilds automatically next time you compile. Zero data loss.";

// R7 JavaScript package folders
inline constexpr std::string_view kR7Description = "Downloaded JavaScript packages — NOT your code, just library copies";
// The R7 texts have no slot. The quoted 'npm install' is literal command text for the user, not a
// placeholder.
inline constexpr std::string_view kR7Impact = "None. Your source code, your work, your configs — all untouched. These are just downloaded copies of open-source libraries.";
inline constexpr std::string_view kR7Recovery = "Run 'npm install' in the project folder. Takes 10-30 seconds. Everything comes back identical.";
inline constexpr std::string_view kR7Owner = "npm / Node.js";
inline constexpr std::string_view kR7Reason = "These are downloaded library copies. Your code is separate. 'npm install' restores everything in seconds.";

// R8 container engine data
inline constexpr std::string_view kR8VerdictContainers = "⚠️ STOP CONTAINERS FIRST";
// R8's reasons cover the engine's states: containers running, unchecked, idle, keeping stopped
// containers or volumes, and not answering. The running and unchecked texts point to the same two
// commands. "$(docker ps -q)" is literal shell text for the user and contains no slot.
inline constexpr std::string_view kR8ReasonContainers = "Docker has running containers RIGHT NOW. Stop them first with 'docker stop $(docker ps -q)' then clean. Or run 'docker system prune -a' to clean only unused data.";
inline constexpr std::string_view kR8ReasonUnchecked = "Quorvane could not check whether Docker has running containers. Stop any first with 'docker stop $(docker ps -q)' then clean. Or run 'docker system prune -a' to clean only unused data.";
inline constexpr std::string_view kR8ReasonIdle = "Docker is running but nothing is active — no containers, no important volumes. This is all just cached layers taking up space.";
inline constexpr std::string_view kR8Description = "Docker container images, layers, and build cache";
// The containers, unchecked and none impacts read alongside the containers, unchecked and idle
// reasons above. kR8ImpactNone's "None" rests on no container running, so it does not fit the
// unchecked case.
inline constexpr std::string_view kR8ImpactContainers = "Active containers will be destroyed. Stop them first.";
inline constexpr std::string_view kR8ImpactUnchecked = "Any running containers will be destroyed. Stop them first.";
inline constexpr std::string_view kR8ImpactNone = "None. No containers are running. Images re-download automatically when needed.";
// "<image>" is literal text for the user to replace, not a "{}" slot.
inline constexpr std::string_view kR8Recovery = "'docker pull <image>' re-downloads any image. 'docker compose up' rebuilds your stack.";
inline constexpr std::string_view kR8Owner = "Docker Desktop";
// An engine that runs nothing but keeps stopped containers or volumes.
inline constexpr std::string_view kR8VerdictKept = "⚠️ CHECK CONTAINERS AND VOLUMES FIRST";
// This reason has one slot, for what the engine keeps, and the next three texts are phrased to
// read inside it. For example, with kR8KeptBoth it becomes "but it keeps stopped containers and
// volumes here, and what they hold…".
inline constexpr std::string_view kR8ReasonKept = "Docker is running with no active container, but it keeps {} here, and what they hold, such as a database or uploads, is deleted with this data. See them with 'docker ps -a' and 'docker volume ls' before removing anything.";
inline constexpr std::string_view kR8KeptContainers = "stopped containers";
inline constexpr std::string_view kR8KeptVolumes = "volumes";
inline constexpr std::string_view kR8KeptBoth = "stopped containers and volumes";
// The unchecked variant of the kept reason has no slot, because nothing kept could be named. It
// still tells the user to look with 'docker ps -a' and 'docker volume ls'.
inline constexpr std::string_view kR8ReasonKeptUnchecked = "Docker is running with no active container, but Quorvane could not check whether it keeps stopped containers or volumes here. What they hold would be deleted with this data. Check with 'docker ps -a' and 'docker volume ls' before removing anything.";
// Unlike kR8ImpactNone, this impact says that what containers and volumes hold cannot be
// re-downloaded. Only image layers come back by pulling.
inline constexpr std::string_view kR8ImpactKept = "Stopped containers and volumes that Docker keeps here are deleted with it, and what they hold cannot be re-downloaded.";
// Containers and volumes live in the engine's data whether or not it runs;
// an engine that did not answer listed none of them.
inline constexpr std::string_view kR8ReasonNotListed = "Docker did not answer, so Quorvane could not list the containers and volumes it keeps here. What they hold, such as a database or uploads, is deleted with this data. Start Docker and check with 'docker ps -a' and 'docker volume ls' before removing anything.";
// The not-listed reason, just above, asks the user to start Docker before checking, since an
// engine that did not answer could list nothing. This impact has no slot.
inline constexpr std::string_view kR8ImpactNotListed = "Any containers and volumes Docker keeps here are deleted with it, and what they hold cannot be re-downloaded.";

// R9 application caches
inline constexpr std::string_view kR9Description = "Temporary cache for {} — speeds up the app but contains no personal data";
// Each R9 text from the description through the not-running reason has one slot, for the app's
// name. The exception is kR9ReasonStale, whose one slot is a day count: 45 gives "hasn't been
// updated in 45 days".
inline constexpr std::string_view kR9Impact = "{} may take a few extra seconds to start next time while it rebuilds its cache. All your settings, logins, and data are stored elsewhere.";
inline constexpr std::string_view kR9Recovery = "Automatic. Just open {}. It rebuilds its own cache. You do nothing.";
inline constexpr std::string_view kR9ReasonStale = "This cache hasn't been updated in {} days. The app hasn't needed it. It regenerates if the app ever needs it again.";
// Only the running state has its own R9 verdict text. The unchecked reason gives the same advice,
// to quit first, so a failed check is treated like a running app.
inline constexpr std::string_view kR9VerdictRunning = "✅ YES — But quit the app first";
inline constexpr std::string_view kR9ReasonRunning = "{} is currently running. Quit it first, then clean. Cache rebuilds next time you open it.";
inline constexpr std::string_view kR9ReasonUnchecked = "Quorvane could not check whether {} is running. Quit it first, then clean. Cache rebuilds next time you open it.";
inline constexpr std::string_view kR9ReasonNotRunning = "{} is not running. This cache regenerates automatically next time you open the app. Zero data loss.";

// R10 application logs
inline constexpr std::string_view kR10Description = "Log files from {} — text records of past activity";
// Of the R10 texts, only the description above has a slot, for the app name. Impact, recovery and
// reason read the same for every log folder.
inline constexpr std::string_view kR10Impact = "None. Logs are historical records for debugging. Deleting them affects nothing about how your apps work.";
inline constexpr std::string_view kR10Recovery = "New logs are created fresh automatically. Old logs are never needed unless you're debugging a past issue.";
inline constexpr std::string_view kR10Reason = "Log files are purely historical text. They affect nothing. Apps create new ones automatically.";

// R11 trash folders
inline constexpr std::string_view kR11Description = "Files you already deleted — waiting in Trash for final removal";
inline constexpr std::string_view kR11Impact = "None. You already decided to delete these. This just makes it permanent.";
// The "7-30 more days" is wording only. Nothing in this file sets how long Recovery Vault keeps
// items.
inline constexpr std::string_view kR11Recovery = "Use Recovery Vault to keep them accessible for 7-30 more days if you're not sure.";
inline constexpr std::string_view kOwnerYou = "You";
inline constexpr std::string_view kR11Reason = "You already deleted these files. They're sitting in Trash doing nothing but wasting space.";
// Command text. The "~" and "*" are expanded only where a shell reads it, and in common shells the
// "*" glob skips names that begin with a dot.
inline constexpr std::string_view kR11Clean = "rm -rf ~/.Trash/*";

// R12 compiled build output
inline constexpr std::string_view kR12Description = "Rust compiled output — binary files generated from your source code";
// The R12 texts have no slot. The quoted 'cargo build' and the "1-5 min" are wording only.
inline constexpr std::string_view kR12Impact = "None. Your source code (.rs files) is untouched. Next 'cargo build' recompiles (1-5 min for large projects).";
inline constexpr std::string_view kR12Recovery = "Run 'cargo build' in the project. Everything recompiles from your source code.";
inline constexpr std::string_view kOwnerRustCargo = "Rust / Cargo";
inline constexpr std::string_view kR12Reason = "These are compiled binaries, not your code. Your .rs source files are in a completely different location. 'cargo build' recreates these.";

// R13 package-manager build folders
inline constexpr std::string_view kR13Description = "Swift Package Manager build cache — compiled dependencies";
inline constexpr std::string_view kR13Impact = "None. Source code untouched. Rebuilds automatically on next compile.";
inline constexpr std::string_view kR13Recovery = "Run 'swift build' or open in Xcode. Automatic.";
inline constexpr std::string_view kR13Owner = "Swift / SPM";
inline constexpr std::string_view kR13Reason = "Build cache only. Your Swift source code is separate and untouched.";

// R14 dependency-manager caches
inline constexpr std::string_view kR14Description = "CocoaPods cache — downloaded iOS library copies";
// The R14 texts have no slot. 'pod install' is literal command text.
inline constexpr std::string_view kR14Impact = "None. Your Podfile still exists. Run 'pod install' and everything comes back.";
inline constexpr std::string_view kR14Recovery = "Run 'pod install' in your project. Takes 1-2 minutes.";
inline constexpr std::string_view kR14Owner = "CocoaPods";
inline constexpr std::string_view kR14Reason = "Cached library downloads. Your project's Podfile defines what to re-download. Nothing personal in here.";

// R15 npm cache
inline constexpr std::string_view kR15Description = "npm's global download cache — copies of every package you've ever installed";
inline constexpr std::string_view kR15Impact = "None. This is npm's internal cache to speed up installs. Removing it just means slightly slower next install.";
inline constexpr std::string_view kR15Recovery = "Automatic. npm rebuilds this cache as you install packages. No manual action needed.";
inline constexpr std::string_view kR15Owner = "npm";
inline constexpr std::string_view kR15Reason = "This is npm's internal speed cache. It contains nothing unique — just copies of packages from the internet.";
// kR15DependsProjects and kR15Clean are extra fields beyond the usual description, impact,
// recovery, owner and reason set. R11, R16 and R19 also carry a Clean command text.
inline constexpr std::string_view kR15DependsProjects = "Node.js projects";
inline constexpr std::string_view kR15Clean = "npm cache clean --force";

// R16 Yarn cache
inline constexpr std::string_view kR16Description = "Yarn package cache — offline copies of JavaScript packages";
inline constexpr std::string_view kR16Impact = "None. Yarn re-downloads packages on next install. Slightly slower installs until cache rebuilds.";
inline constexpr std::string_view kR16Recovery = "Automatic. Yarn rebuilds cache on next 'yarn install'.";
inline constexpr std::string_view kR16Owner = "Yarn";
inline constexpr std::string_view kR16Reason = "Downloaded package copies. Nothing unique. Yarn re-downloads from the internet as needed.";
// Literal command text with no slot, like kR15Clean.
inline constexpr std::string_view kR16Clean = "yarn cache clean";

// R17 Gradle build cache
inline constexpr std::string_view kR17Description = "Gradle build cache — Java/Android compiled artifacts and dependencies";
inline constexpr std::string_view kR17Impact = "None. Source code untouched. Android Studio re-downloads and recompiles on next build.";
inline constexpr std::string_view kR17Recovery = "Open project in Android Studio or run 'gradle build'. Everything rebuilds.";
inline constexpr std::string_view kR17Owner = "Gradle / Android Studio";
// The R17 cache texts have no slot. The "Other" texts below stand for anything in Gradle's folders
// that is not one of its caches.
inline constexpr std::string_view kR17Reason = "Build cache and downloaded dependencies. Your Java/Kotlin source code is separate.";
// Anything else in Gradle's own home.
inline constexpr std::string_view kR17OtherDescription = "{} — kept in Gradle's folder, but not one of its caches";
// The "Other" description just above has one slot, before the dash. This impact has none and says
// "Unknown", because what the user put there cannot be re-downloaded.
inline constexpr std::string_view kR17OtherImpact = "Unknown. Besides its caches, Gradle's folder keeps what you put there, such as signing keys, init scripts, settings with credentials or local repositories, and those cannot be downloaded again.";
inline constexpr std::string_view kR17OtherVerdict = "⚠️ REVIEW — Not one of Gradle's caches";
// The list of cache folder names in this reason is text only. If the set of folders treated as
// Gradle's caches changes, this wording must change with it or it states something false.
inline constexpr std::string_view kR17OtherReason = "Gradle keeps its caches in caches, wrapper, daemon, native and jdks. This is something else in its folder, often your own signing keys, init scripts, settings or a local repository. Check what it holds before removing it.";
// Anything in a project's ".gradle" folder that Gradle does not make there.
inline constexpr std::string_view kR17ProjectOtherDescription = "{} — kept in a project's Gradle folder, but not made by Gradle";
// The project-folder variant has a description, with one slot before the dash, and this reason,
// which has none.
inline constexpr std::string_view kR17ProjectOtherReason = "Gradle makes a folder per Gradle version and a few working folders in a project's .gradle folder. This is something else, often your own signing keys or settings with credentials. Check what it holds before removing it.";

// R18 bytecode cache folders
inline constexpr std::string_view kR18Description = "Python bytecode cache — pre-compiled .pyc files";
inline constexpr std::string_view kR18Impact = "None. Python recreates these instantly when you run any script.";
inline constexpr std::string_view kR18Recovery = "Automatic. Python regenerates .pyc files on next run. Instant.";
inline constexpr std::string_view kR18Owner = "Python";
// The R18 texts have no slot. "milliseconds" and "Instant" are wording, not measured.
inline constexpr std::string_view kR18Reason = "Bytecode cache. Python recreates these in milliseconds. They exist only to speed up imports.";

// R19 Cargo crate registry. The impact names the registry host between its two parts.
inline constexpr std::string_view kR19Description = "Cargo's crate registry — downloaded Rust package source code";
// kR19ImpactBefore ends with a space and kR19ImpactAfter starts with one. Joining Before,
// kCratesHost and After gives "…re-downloads crates from crates.io on next build." with single
// spaces, while leaving out the host would give two spaces in a row.
inline constexpr std::string_view kR19ImpactBefore = "None. Your projects are untouched. Cargo re-downloads crates from ";
inline constexpr std::string_view kCratesHost = "crates.io";
inline constexpr std::string_view kR19ImpactAfter = " on next build.";
inline constexpr std::string_view kR19Recovery = "Automatic. Cargo downloads needed crates on next 'cargo build'. Internet required.";
inline constexpr std::string_view kR19Reason = "Downloaded crate source code from the internet. Nothing unique. Cargo re-fetches on demand.";
inline constexpr std::string_view kR19Depends = "Rust projects";
// Literal command text with no slot, like the other Clean texts.
inline constexpr std::string_view kR19Clean = "cargo cache --autoclean";

// R20 iOS simulator data
inline constexpr std::string_view kR20VerdictRunning = "⚠️ CLOSE XCODE FIRST";
// R20 has two verdicts and three reasons. The unchecked reason, like the running one, tells the
// user to close Xcode, so a failed check is not read as Xcode being closed.
inline constexpr std::string_view kR20ReasonRunning = "Xcode is currently open and may be using simulator data. Close Xcode, then clean.";
inline constexpr std::string_view kR20ReasonUnchecked = "Quorvane could not check whether Xcode is open, and it may be using simulator data. Close Xcode, then clean.";
// This not-running verdict says yes but warns of re-downloads. The "5-8GB" in the reason and
// impact is wording only.
inline constexpr std::string_view kR20VerdictNotRunning = "✅ YES — Clean it (but expect re-downloads)";
inline constexpr std::string_view kR20ReasonNotRunning = "Simulator runtimes will need to be re-downloaded (5-8GB per iOS version). If you do iOS development, this takes time but causes no data loss.";
inline constexpr std::string_view kR20Description = "iOS Simulator runtimes and device data — test devices for iOS development";
inline constexpr std::string_view kR20Impact = "You'll need to re-download simulator runtimes from Apple (5-8GB each). No source code is affected.";
inline constexpr std::string_view kR20Recovery = "Xcode > Settings > Platforms > Download. Takes 10-20 min per runtime on fast internet.";

// R21 Xcode archives
inline constexpr std::string_view kR21VerdictOld = "✅ YES — Clean it";
// The old reason has one slot for days: 400 gives "These archives are 400 days old." The recent
// reason has none, and this file does not say where old begins.
inline constexpr std::string_view kR21ReasonOld = "These archives are {} days old. If you haven't submitted to the App Store recently, they're just taking up space. You can rebuild from source anytime.";
inline constexpr std::string_view kR21VerdictRecent = "⚠️ KEEP if you submit to App Store";
inline constexpr std::string_view kR21ReasonRecent = "These are recent builds. If you submit iOS/Mac apps to the App Store, you may need these for crash symbolication. If you don't publish apps, clean them.";
inline constexpr std::string_view kR21Description = "Xcode Archives — compiled app bundles for App Store submission";
inline constexpr std::string_view kR21Impact = "If you publish to the App Store, you lose the ability to debug crashes from these specific builds. Source code is NOT affected.";
inline constexpr std::string_view kR21Recovery = "Rebuild from source: Product > Archive in Xcode. Takes 5-10 minutes.";

// R22 application support data: crash data, then application data
inline constexpr std::string_view kR22CrashDescription = "Crash/diagnostic data for {} — not user data";
// R22 splits crash data from application data. Only the crash description has a slot, while the
// application texts have app-name slots in the description, impact, recovery and each reason.
inline constexpr std::string_view kR22CrashImpact = "None. This is crash reporting data, not your settings or files.";
inline constexpr std::string_view kR22CrashRecovery = "Regenerates automatically if the app crashes again.";
inline constexpr std::string_view kR22CrashReason = "Crash/diagnostic data only. Contains no personal settings or files.";
inline constexpr std::string_view kR22Description = "{} — stores login sessions, preferences, and local data";
inline constexpr std::string_view kR22Impact = "{} will reset to a fresh state. You'll need to log in again and redo any preferences.";
inline constexpr std::string_view kR22Recovery = "Re-open {} and log in again. Preferences need to be manually reconfigured.";
inline constexpr std::string_view kR22VerdictRunning = "🚫 NO — app is currently running";
inline constexpr std::string_view kR22ReasonRunning = "{} is running right now. Deleting its data while running could corrupt it. Quit the app first if you want to clean this.";
// The unchecked verdict is a NO like the running one, so an app whose state could not be checked
// keeps its data.
inline constexpr std::string_view kR22VerdictUnchecked = "🚫 NO — Could not check whether the app is running";
inline constexpr std::string_view kR22ReasonUnchecked = "Quorvane could not check whether {} is running right now. Deleting its data while it runs could corrupt it. Quit the app first if you want to clean this.";
inline constexpr std::string_view kR22VerdictRecent = "⚠️ WILL RESET APP — You'll need to log in again";
inline constexpr std::string_view kR22ReasonRecent = "{} will lose its settings and login state. The app still works but opens like a fresh install. If you use this app regularly, you'll need to reconfigure it.";
inline constexpr std::string_view kR22VerdictStale = "✅ YES — You haven't used this in 6+ months";
// Two slots, the app name and then the day count. A name of "Example" and 200 give "Example hasn't
// been used in 200 days."
inline constexpr std::string_view kR22ReasonStale = "{} hasn't been used in {} days. Its settings are stale. If you ever reopen it, you'll just log in again.";

// R23 saved window state
inline constexpr std::string_view kR23Description = "Window positions and tabs for {} — just UI state";
// The R23 description and impact each have one slot, for the app name. The recovery and reason
// have none.
inline constexpr std::string_view kR23Impact = "None. {} will open fresh instead of restoring your last window positions. That's it.";
inline constexpr std::string_view kR23Recovery = "Automatic. The app recreates this the moment you use it.";
inline constexpr std::string_view kR23Reason = "This only stores window positions and tab state. Zero actual data. The app recreates it instantly.";

// R24 music
inline constexpr std::string_view kR24VerdictProjectActive = "⚠️ REVIEW — Music production project";
inline constexpr std::string_view kR24ReasonProjectActive = "This contains your music production work. Only remove if you have a backup.";
inline constexpr std::string_view kR24VerdictProjectOld = "📦 ARCHIVE — Old music project";
// Two slots, the project kind and then the day count. The first slot comes before "project", and
// the two app names in this group read there: kR24LogicPro and 300 give "This Logic Pro project
// hasn't been opened in 300 days."
inline constexpr std::string_view kR24ReasonProjectOld = "This {} project hasn't been opened in {} days. Archive to external drive to free space.";
inline constexpr std::string_view kR24GarageBand = "GarageBand";
inline constexpr std::string_view kR24LogicPro = "Logic Pro";
inline constexpr std::string_view kR24VerdictLibraryActive = "⚠️ ACTIVE — Your music library";
inline constexpr std::string_view kR24ReasonLibraryActive = "This is part of your active music collection.";
inline constexpr std::string_view kR24VerdictLibraryOld = "⚠️ REVIEW — Not accessed in 6+ months";
// One slot, for the day count. The active library reason has none.
inline constexpr std::string_view kR24ReasonLibraryOld = "Music file/folder not accessed in {} days. Check if you still listen to this.";
// One slot, before the dash. The impact, recovery, owner and depends texts below read the same for
// every item.
inline constexpr std::string_view kR24Description = "{} — Music library content";
inline constexpr std::string_view kR24Impact = "Music files or projects are removed. Downloaded music can be re-downloaded from Apple Music. Original recordings cannot.";
inline constexpr std::string_view kR24Recovery = "Apple Music tracks re-download automatically. Original recordings need a backup.";
inline constexpr std::string_view kR24Owner = "Music / Apple Music";
inline constexpr std::string_view kR24Depends = "Music.app";

// R25 personal folders
inline constexpr std::string_view kR25VerdictDirty = "🚫 NO — Has uncommitted code changes";
// None of R25's verdicts says yes to deleting. They run from NO for uncommitted, unanswered or
// active data to ARCHIVE for old data.
inline constexpr std::string_view kR25ReasonDirty = "This project has uncommitted Git changes. You have work that hasn't been pushed. DO NOT delete.";
// Ours: where git gave no whole answer (not installed, refused, cut off,
// part of the tree unreadable), nothing is claimed either way.
inline constexpr std::string_view kR25VerdictUnanswered = "🚫 NO — Uncommitted changes not ruled out";
// This reason has no slot and stands for git giving no whole answer about the folder.
// kR25ReasonUnchecked, just below, takes two counts, unchecked first and total second: 3 and 12
// give "could not check 3 of the 12 repositories".
inline constexpr std::string_view kR25ReasonUnanswered = "Git could not check this project for uncommitted changes, so it may hold work that hasn't been pushed. DO NOT delete.";
// Ours: where a folder holds more repositories than git could be asked
// about (too many, or no time left), how many went unchecked.
inline constexpr std::string_view kR25ReasonUnchecked = "Git could not check {} of the {} repositories in this folder for uncommitted changes, so they may hold work that hasn't been pushed. DO NOT delete.";
// Ours: where the folder holds a repository of a system git cannot ask.
inline constexpr std::string_view kR25ReasonOtherVcs = "This folder holds a Mercurial, Jujutsu or Fossil repository, which Quorvane cannot check, so it may hold work that exists nowhere else. DO NOT delete.";
// Ours: where the walk did not reach the bottom of the folder (past its
// depth bound, or a folder it could not read), nothing below is known.
inline constexpr std::string_view kUnreachedVerdict = "⚠️ REVIEW — Not every folder inside could be checked";
// The unreached texts carry no rule number and no slot, so they read for any folder whose walk
// stopped early.
inline constexpr std::string_view kUnreachedReason = "Part of this folder lies deeper than the scan looks, or could not be read, so Quorvane cannot tell what it holds: it may hold work that exists nowhere else. Check it before removing.";
inline constexpr std::string_view kR25VerdictGitOld = "📦 ARCHIVE — Move to external drive";
// Both GitOld and GitLocalOnly reasons have one day-count slot. This one claims the code lives on
// a remote, so it fits only where git shows every commit on one; otherwise kR25ReasonGitLocalOnly,
// below, applies.
inline constexpr std::string_view kR25ReasonGitOld = "Git project not touched in {} days. All changes are committed. Safe to archive to external storage — your code lives on GitHub/remote.";
// Ours: the reason above claims a remote copy; this one stands where git
// shows commits that no remote branch holds (no remote, a branch ahead or
// without an upstream, a stash).
inline constexpr std::string_view kR25ReasonGitLocalOnly = "Git project not touched in {} days. All changes are committed, but git does not show every commit on a remote: some may exist only in this folder. Safe to archive to external storage — keep the copy, it may be the only one.";
inline constexpr std::string_view kR25VerdictActive = "🚫 NO — This is your active data";
// Each of the active, consider and year reasons has one day-count slot.
inline constexpr std::string_view kR25ReasonActive = "Accessed {} days ago. This is your personal/work data. Keep it.";
inline constexpr std::string_view kR25VerdictConsider = "📦 ARCHIVE — Consider moving to external drive";
inline constexpr std::string_view kR25ReasonConsider = "Not accessed in {} days. This is YOUR data — we recommend archiving to an external drive rather than deleting.";
inline constexpr std::string_view kR25VerdictYear = "📦 ARCHIVE — Not opened in over a year";
// The wording says "(over a year)", so it reads true only for counts above 365: 400 gives "Not
// accessed in 400 days (over a year)."
inline constexpr std::string_view kR25ReasonYear = "Not accessed in {} days (over a year). Move to an external drive rather than deleting — this is your personal data.";
inline constexpr std::string_view kR25Description = "{} — your personal files";
inline constexpr std::string_view kR25Impact = "THIS IS YOUR DATA. It cannot be recovered from the internet. Only delete if you have a backup.";
inline constexpr std::string_view kR25Recovery = "Time Machine backup, iCloud, or external drive backup only. Cannot be re-downloaded.";

// R26 downloads
inline constexpr std::string_view kR26VerdictRecent = "⚠️ RECENTLY USED — Check before cleaning";
// Each R26 reason has one day-count slot. The recent reason says "Accessed", and the old one says
// "downloaded this".
inline constexpr std::string_view kR26ReasonRecent = "Accessed {} days ago. You may still be actively using this file.";
inline constexpr std::string_view kR26VerdictProbably = "✅ PROBABLY — Not used in a while";
inline constexpr std::string_view kR26ReasonProbably = "Downloaded and not opened in {} days. Most downloads are one-time-use (installers, attachments). Safe to clean.";
inline constexpr std::string_view kR26VerdictOld = "✅ YES — Not opened in 3+ months";
inline constexpr std::string_view kR26ReasonOld = "You downloaded this {} days ago and haven't opened it since. It's either a one-time download or something you forgot about.";
inline constexpr std::string_view kR26Description = "{} — downloaded file";
// The description just above has one slot, before the dash. This impact, the recovery and the
// owner have none.
inline constexpr std::string_view kR26Impact = "The file is removed. If it was an installer you already ran, no impact. If it's a document you need, you lose it.";
inline constexpr std::string_view kR26Recovery = "Re-download from the original source (email, website, etc).";
inline constexpr std::string_view kR26Owner = "You (Downloads)";

// R27 installed applications
inline constexpr std::string_view kR27VerdictRunning = "🚫 NO — Currently running";
// The running, unchecked and recent reasons each have one slot, for the app name. The unchecked
// reason, like the running one, rules out removal, so a failed check never reads as stopped.
inline constexpr std::string_view kR27ReasonRunning = "{} is running right now. You can't remove a running application.";
inline constexpr std::string_view kR27VerdictUnchecked = "🚫 NO — Could not check whether it is running";
inline constexpr std::string_view kR27ReasonUnchecked = "Quorvane could not check whether {} is running right now. You can't remove a running application.";
inline constexpr std::string_view kR27VerdictRecent = "⚠️ RECENTLY USED — Keep it unless you're sure";
inline constexpr std::string_view kR27ReasonRecent = "You opened {} within the last month. You're probably still using it.";
inline constexpr std::string_view kR27VerdictWhile = "⚠️ PROBABLY SAFE — Not used in a while";
// Two slots, the app name and then the day count: "Example" and 90 give "You haven't opened
// Example in 90 days."
inline constexpr std::string_view kR27ReasonWhile = "You haven't opened {} in {} days. If you don't remember why you have it, it's probably safe to remove.";
inline constexpr std::string_view kR27VerdictOld = "✅ YES — You haven't opened this in 6+ months";
// Two slots, the app name and then a day count that follows "over". The fixed "6 months" in the
// same sentence means the count should be at least about 180, or the text contradicts itself.
inline constexpr std::string_view kR27ReasonOld = "You last opened {} over {} days ago. If you haven't needed it in 6 months, you don't need it. Re-download from App Store anytime.";
inline constexpr std::string_view kR27Description = "{} — installed application";
inline constexpr std::string_view kR27Impact = "The app disappears. Re-download from App Store or developer website if you need it later.";
inline constexpr std::string_view kR27Recovery = "Re-download from the Mac App Store or the developer's website.";

// R28 fallback
inline constexpr std::string_view kR28VerdictInactive = "⚠️ PROBABLY SAFE — Inactive for 6+ months";
// The inactive reason has one day-count slot. The unknown reason has none, and the description has
// one slot before the dash.
inline constexpr std::string_view kR28ReasonInactive = "This hasn't been modified in {} days. Likely safe to remove, but review contents if unsure.";
inline constexpr std::string_view kR28VerdictUnknown = "⚠️ REVIEW — Unknown purpose";
inline constexpr std::string_view kR28ReasonUnknown = "We couldn't determine exactly what this is. Open the folder to review before deciding.";
inline constexpr std::string_view kR28Description = "{} — review contents before removing";
inline constexpr std::string_view kR28Impact = "Unknown. Check what's inside before deciding.";
inline constexpr std::string_view kR28Recovery = "Depends on contents. Use Recovery Vault for safety.";

// Whatever tool's rule made it Safe: a folder holding commits git does not
// show on a remote.
inline constexpr std::string_view kLocalCommitsDescription = "{} — holds Git commits that may exist only here";
// The description, just above, has one slot, while this impact and the recovery below have none.
// The group has no verdict or reason of its own.
inline constexpr std::string_view kLocalCommitsImpact = "Commits that git does not show on any remote are deleted with it, and no download brings them back.";
inline constexpr std::string_view kLocalCommitsRecovery = "From a backup only. Push the commits to a remote, or archive the folder, before removing it.";

// Whatever rule made it Safe: an item that holds a credential file.
inline constexpr std::string_view kCredentialDescription = "{} — holds a password, token or key";
// The description, just above, has one slot, and this impact, the recovery, the verdict and the
// reason have none. Unlike the local-commits group, this one carries a full verdict and reason
// set.
inline constexpr std::string_view kCredentialImpact = "The credential it holds is deleted with it: a token, a password or a signing key that no download brings back.";
inline constexpr std::string_view kCredentialRecovery = "From a backup only. A token can be issued again by its service; a lost signing key often cannot be replaced.";
inline constexpr std::string_view kCredentialVerdict = "⚠️ REVIEW — Holds a password, token or key";
// The credential files named here (npmrc, gradle.properties, a key store) are examples in the
// wording, not a list that this file checks.
inline constexpr std::string_view kCredentialReason = "A file in it holds a credential (such as an npmrc with a token, a gradle.properties with a password, or a key store). It is yours, not a tool's cache: move it somewhere safe before removing the rest.";

}  // namespace quorvane::scanner::safety_text
