#pragma once
// Patterns the classification rules test, in the order the rules first use
// them. Both stages share them.
#include <cstddef>
#include <string_view>

namespace quorvane::scanner::pattern {

// Path patterns: lower-case literals, tested as plain substrings of the
// lower-cased path text. A pattern holding "/" only matches a path written
// with "/".
inline constexpr std::string_view kSystem = "/system/";
inline constexpr std::string_view kUsr = "/usr/";
inline constexpr std::string_view kBin = "/bin/";
inline constexpr std::string_view kSbin = "/sbin/";
inline constexpr std::string_view kSsh = ".ssh";
inline constexpr std::string_view kGnupg = ".gnupg";
inline constexpr std::string_view kKeychain = "keychain";
inline constexpr std::string_view kComApple = "com.apple.";
inline constexpr std::string_view kApplicationSupport = "/application support/";
inline constexpr std::string_view kPreferences = "/preferences/";
inline constexpr std::string_view kDerivedData = "deriveddata";
inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kDocker = "docker";
inline constexpr std::string_view kOverlay = "overlay";
inline constexpr std::string_view kData = "/data/";
inline constexpr std::string_view kComDockerDocker = "com.docker.docker";
inline constexpr std::string_view kCaches = "/caches/";
inline constexpr std::string_view kLogs = "/logs/";
inline constexpr std::string_view kTrash = ".trash";
inline constexpr std::string_view kTargetDebug = "/target/debug";
inline constexpr std::string_view kTargetRelease = "/target/release";
inline constexpr std::string_view kDotBuild = "/.build/";
inline constexpr std::string_view kCocoapods = "cocoapods";
inline constexpr std::string_view kDotNpm = "/.npm/";
inline constexpr std::string_view kCacache = "/_cacache";
inline constexpr std::string_view kDotYarnCache = "/.yarn/cache";
inline constexpr std::string_view kYarnCache = "/yarn/cache";
inline constexpr std::string_view kGradle = "/.gradle/";
inline constexpr std::string_view kPycache = "__pycache__";
inline constexpr std::string_view kCargoRegistry = ".cargo/registry";
inline constexpr std::string_view kCoreSimulator = "coresimulator";
inline constexpr std::string_view kXcode = "xcode";
inline constexpr std::string_view kArchives = "archives";
inline constexpr std::string_view kSavedApplicationState = "saved application state";

// In the user's own places a path pattern of a rule that does not protect
// counts only where it names a tool's own folder, and only as that whole
// folder name (or run of folder names, written here with '/'), never as
// part of a longer name: a project there may hold node_modules, but a
// folder "CocoaPods Meetup Talk" is a talk. A pattern that ends in a
// separator names what lies below the folder, so the folder itself is not
// matched. These are the patterns that are such a name: Xcode's
// DerivedData, npm's package folder and its caches, the build folder of
// Swift packages, Yarn's offline cache, Gradle's folder, Python's bytecode
// folder and Cargo's registry. Every other pattern is a generic folder word
// (caches, logs, the trash, target with debug or release, data, overlay,
// archives, application support, saved application state) or a fragment of
// a name (docker, com.docker.docker, cocoapods, xcode, coresimulator), and
// decides nothing there. The rules that protect are not among them: they
// test the path as written in every place, as a false "Protected" loses
// nothing.
struct ToolFolder {
  std::string_view pattern;
  std::string_view names;
};
inline constexpr ToolFolder kToolFolders[] = {
    {kDerivedData, kDerivedData},
    {kNodeModules, kNodeModules},
    {kDotBuild, ".build"},
    {kDotNpm, ".npm"},
    {kCacache, "_cacache"},
    {kDotYarnCache, ".yarn/cache"},
    {kGradle, ".gradle"},
    {kPycache, kPycache},
    {kCargoRegistry, kCargoRegistry},
};

// The files beside a node_modules folder that npm (or a client like it)
// rebuilds that folder from: the project's manifest and its lock files.
inline constexpr std::string_view kNpmProjectFiles[] = {
    "package.json", "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml",
};

// Xcode keeps its build folder in the user's Library (folder names, lower
// case, in order). A DerivedData folder elsewhere is Xcode's only with
// Xcode's own layout: its module cache, or a project's folder holding the
// info.plist that names the workspace beside its Build or Index folder.
inline constexpr std::string_view kXcodePlace[] = {"library", "developer", kXcode, kDerivedData};
inline constexpr std::string_view kXcodeModuleCache = "ModuleCache.noindex";
// What Xcode's module cache holds: compiled modules (files ending in the
// suffix below, in a folder per build configuration) and the stamps it
// keeps beside them. A folder of that name holding none of them is no mark.
inline constexpr std::string_view kXcodeModuleSuffix = ".pcm";
inline constexpr std::string_view kXcodeModuleCacheStamps[] = {"modules.timestamp", "Session.modulevalidation"};
inline constexpr std::string_view kXcodeProjectInfo = "info.plist";
inline constexpr std::string_view kXcodeWorkspaceKey = "WorkspacePath";
inline constexpr std::string_view kXcodeProjectFolders[] = {"Build", "Index", "Index.noindex"};

// The members of a project's manifest and of npm's lock files that list
// the packages npm installs into node_modules. A manifest that lists none
// (an empty file, "{}") rebuilds nothing.
inline constexpr std::string_view kNpmDependencyKeys[] = {"dependencies", "devDependencies", "optionalDependencies",
                                                          "peerDependencies", "bundleDependencies",
                                                          "bundledDependencies"};
inline constexpr std::string_view kNpmLockPackagesKey = "packages";
inline constexpr std::string_view kPnpmLockSections[] = {"packages:", "importers:", "dependencies:"};

// npm's cache folder holds only what npm writes there, each named with a
// leading underscore (_cacache, _logs, _npx, _update-notifier-last-checked,
// _prebuilds of the prebuild tools) or the metrics file below. Anything else
// in a folder of that name (an etc/npmrc, a copied prefix) is not npm's cache.
inline constexpr char kNpmOwnPrefix = '_';
inline constexpr std::string_view kNpmOwnFiles[] = {"anonymous-cli-metrics.json"};

// Installed applications keep the packages they run on in node_modules
// folders of their own, often beside a package.json: those are the
// application, not a project npm rebuilds. They lie in the program folders
// (folder names, lower case), inside an app bundle (a folder name ending in
// the bundle suffix below), or in the resources of an Electron application ("resources"
// holding "app" or "app.asar.unpacked").
inline constexpr std::string_view kProgramFolders[] = {"program files", "program files (x86)", "windowsapps"};
inline constexpr std::string_view kPerUserPrograms[] = {"appdata", "local", "programs"};
inline constexpr std::string_view kAppResources = "resources";
// The folders of the home where applications are installed (lower case,
// the first name below the home); elsewhere in the home a name is no mark.
inline constexpr std::string_view kHomeProgramPlaces[] = {"appdata", "applications"};
inline constexpr std::string_view kAppResourceFolders[] = {"app", "app.asar.unpacked"};

// The files beside a ".gradle" folder that make it a Gradle project's
// (which holds only what Gradle made); without one it is a Gradle home,
// wherever it lies, with the user's own files beside its caches.
inline constexpr std::string_view kGradleProjectFiles[] = {"settings.gradle", "settings.gradle.kts", "build.gradle",
                                                           "build.gradle.kts"};

// What Gradle makes in a project's ".gradle" folder: a folder per Gradle
// version (its name begins with a digit: 8.5, 7.6.1, 8.10-rc-1) and the
// folders and files below. Anything else there (keys, a gradle.properties
// with a password) was put there by someone, and is not Gradle's cache.
inline constexpr std::string_view kGradleProjectCacheNames[] = {
    "buildOutputCleanup", "vcs-1", "vcsWorkingDirs", "configuration-cache", "file-system.probe", "kotlin",
    "noVersion", "checksums", "workspace-id.txt", "workspace-id.txt.lock"};
// How many names of a project's ".gradle" folder are looked at; past them
// the folder is not called Gradle's whole.
inline constexpr size_t kGradleProjectMaxNames = 256;

// Credential files, by name (lower-cased), and what their content must hold
// (lower-cased) to be one: npm's and pip's configuration with a token or a
// password, Gradle's properties with a secret, netrc files, git's stored
// credentials, cloud command-line credentials. Key stores are known by their
// suffix and the first bytes of their format (Java's and Java's extended
// key store). A credential file is never cleaned with a cache.
struct CredentialFile {
  std::string_view name;
  std::string_view holds[4];
};
inline constexpr CredentialFile kCredentialFiles[] = {
    {".npmrc", {"_authtoken", "_auth=", "_auth =", "_password"}},
    {"npmrc", {"_authtoken", "_auth=", "_auth =", "_password"}},
    {".yarnrc.yml", {"npmauthtoken", "npmauthident", "", ""}},
    {"gradle.properties", {"password", "secret", "token", "apikey"}},
    {".netrc", {"password", "", "", ""}},
    {"_netrc", {"password", "", "", ""}},
    {".git-credentials", {"://", "", "", ""}},
    {".pypirc", {"password", "", "", ""}},
    {"credentials", {"aws_secret_access_key", "", "", ""}},
};
inline constexpr std::string_view kKeyStoreSuffixes[] = {".jks", ".keystore", ".jceks"};
inline constexpr unsigned char kKeyStoreMagics[][4] = {{0xFE, 0xED, 0xFE, 0xED}, {0xCE, 0xCE, 0xCE, 0xCE}};

// Name patterns (tested on the lower-cased name).
inline constexpr std::string_view kCrashReporter = "crashreporter";
inline constexpr std::string_view kCachesName = "caches";
inline constexpr std::string_view kCrashpad = "crashpad";
inline constexpr std::string_view kGpuInfo = "gpuinfo";
inline constexpr std::string_view kGarageBand = "garageband";
inline constexpr std::string_view kLogic = "logic";

// Gradle's own home (the ".gradle" folder directly in the home) keeps the
// user's files beside its caches: signing keys, init.d scripts, plugins,
// gradle.properties, local repositories. Its caches are the folders that
// Gradle's documentation of its user home names as what Gradle downloads or
// rebuilds itself: caches (build and dependency caches), wrapper (the
// distributions the wrapper downloads), daemon (the daemon's registry and
// logs) and jdks (the toolchains it downloads); and native, where it
// extracts its native libraries. Exact names: nothing else there is its.
inline constexpr std::string_view kGradleHomeCaches[] = {kCachesName, "wrapper", "daemon", "native", "jdks"};

// Name affixes of the application-name helpers (exact bytes).
inline constexpr std::string_view kComPrefix = "com.";
inline constexpr std::string_view kOrgPrefix = "org.";
inline constexpr std::string_view kIoPrefix = "io.";
inline constexpr std::string_view kAppSuffix = ".app";
inline constexpr std::string_view kSavedStateSuffix = ".savedState";

// The version-control folder looked for inside an entry.
inline constexpr std::string_view kGitDir = ".git";

}  // namespace quorvane::scanner::pattern
