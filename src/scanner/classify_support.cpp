// Helpers both classification stages share, and the one place where the
// entry's own facts are read from the file system.
#include <algorithm>
#include <cerrno>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "scanner/categories.h"
#include "scanner/classify.h"
#include "scanner/path_patterns.h"

namespace quorvane::scanner {

namespace {

// Removes every occurrence of `part`, left to right, matches not overlapping.
std::string remove_all(std::string_view text, std::string_view part) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, part.size(), part) == 0) {
      i += part.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string replace_char(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Length in bytes of the UTF-8 sequence that starts the (valid) text.
size_t first_char_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return n <= text.size() ? n : text.size();
}

// The first character upper-cased with the full mapping (one character may
// become several, as "ß" does), the rest unchanged.
std::string upper_first(std::string_view text) {
  const size_t n = first_char_length(text);
  std::string out = platform::to_upper(text.substr(0, n));
  out.append(text.substr(n));
  return out;
}

constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// The folder names of a path text, empty ones dropped. The rules judge
// paths of the platform's form and Windows-form ones alike, so either
// separator ends a name here.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of("/\\", start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first `max_read` bytes of the regular file `name` of `dirfd`; none
// when it is no regular file or cannot be opened. It is read without moving
// its access time where the system allows: the age of what a folder holds
// is measured after this.
std::optional<std::string> read_head(int dirfd, const char* name, size_t max_read) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::openat(dirfd, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name, flags);
  const platform::UniqueFd file(fd);
  if (file.get() < 0) return std::nullopt;
  const auto meta = platform::read_metadata_of(file.get());
  if (!meta || meta->type != platform::EntryType::File) return std::nullopt;
  std::string head(std::min<std::uint64_t>(max_read, meta->size), '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n_read = ::read(file.get(), head.data() + got, head.size() - got);
    if (n_read < 0 && errno == EINTR) continue;
    if (n_read <= 0) break;
    got += static_cast<size_t>(n_read);
  }
  head.resize(got);
  return head;
}

// Whether the regular file `name` of `dirfd` names `key` in its first bytes.
bool file_names(int dirfd, std::string_view name, std::string_view key) {
  const auto head = read_head(dirfd, std::string(name).c_str(), 64 * 1024);
  return head && head->find(key) != std::string::npos;
}

// Whether a manifest or lock file of npm's, as read, lists a package for
// node_modules: a manifest that lists none (empty, "{}") rebuilds nothing.
bool lists_npm_packages(std::string_view file, const std::string& text) {
  namespace p = pattern;
  if (file == "yarn.lock") {
    // An entry is a line that begins with a package's name and ends with ':'.
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      std::string_view line(text.data() + at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t' && line.back() == ':' &&
          line != "__metadata:")
        return true;
      at = end + 1;
    }
    return false;
  }
  if (file == "pnpm-lock.yaml") {
    for (std::string_view section : p::kPnpmLockSections) {
      for (size_t at = text.find(section); at != std::string::npos; at = text.find(section, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const size_t next = text.find('\n', at);
        if (next != std::string::npos && next + 1 < text.size() && (text[next + 1] == ' ' || text[next + 1] == '\t'))
          return true;
      }
    }
    return false;
  }
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  const auto non_empty = [&](std::string_view key) {
    const auto it = doc.find(std::string(key));
    return it != doc.end() && (it->is_object() || it->is_array()) && !it->empty();
  };
  if (file == "package.json") return std::any_of(std::begin(p::kNpmDependencyKeys), std::end(p::kNpmDependencyKeys), non_empty);
  // A lock file's "packages" holds the project itself under "", then what it installs.
  const auto packages = doc.find(std::string(p::kNpmLockPackagesKey));
  if (packages != doc.end() && packages->is_object()) {
    for (const auto& [key, value] : packages->items())
      if (!key.empty()) return true;
  }
  return non_empty("dependencies");
}

// How much of a manifest or lock file is read; a longer one is judged by
// its beginning (a lock file's packages come first) or, for JSON that does
// not parse whole, as listing nothing.
constexpr size_t kMaxManifestBytes = 4 * 1024 * 1024;

// Whether the folder holding the outermost node_modules folder of
// `source` (the part of `path` the patterns see, its tail) holds a file npm
// rebuilds that folder from. Inner node_modules folders lie inside the
// outermost one, which decides for the whole tree.
bool npm_project_beside(std::string_view path, std::string_view source) {
  const size_t offset = path.size() - source.size();
  for (std::string_view part : components(source)) {
    if (platform::to_lower(part) != pattern::kNodeModules) continue;
    const std::string_view folder = path.substr(0, offset + static_cast<size_t>(part.data() - source.data()));
    if (folder.empty()) return false;
    const platform::UniqueFd dir(platform::open_dir_at(AT_FDCWD, std::string(folder).c_str(), true));
    if (dir.get() < 0) return false;
    for (std::string_view file : pattern::kNpmProjectFiles) {
      const auto text = read_head(dir.get(), std::string(file).c_str(), kMaxManifestBytes);
      if (text && lists_npm_packages(file, *text)) return true;
    }
    return false;
  }
  return false;
}

// Whether `parts` holds `names` (lower-cased) as a run of folder names.
bool holds_run(const std::vector<std::string>& parts, std::span<const std::string_view> names) {
  for (size_t at = 0; at + names.size() <= parts.size(); ++at) {
    if (std::equal(names.begin(), names.end(), parts.begin() + static_cast<std::ptrdiff_t>(at))) return true;
  }
  return false;
}

std::vector<std::string> lower_components(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : components(text)) out.push_back(platform::to_lower(part));
  return out;
}

// Whether the path lies in an installed application's own folders: they
// hold the packages the application runs on, which no npm rebuilds. An
// application is known by where applications are installed: outside the
// home, or in the home's own folders for them (AppData, where per-user
// installs go, and Applications); a project in Documents named like a
// bundle, or holding resources/app, is the user's.
bool inside_installed_application(std::string_view path) {
  namespace p = pattern;
  const std::string home = platform::path_text(platform::scan_home());
  if (const auto below = text_below(path, home)) {
    const std::vector<std::string> top = lower_components(*below);
    if (top.empty() || std::find(std::begin(p::kHomeProgramPlaces), std::end(p::kHomeProgramPlaces), top.front()) ==
                           std::end(p::kHomeProgramPlaces))
      return false;
  }
  const std::vector<std::string> parts = lower_components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (std::find(std::begin(p::kProgramFolders), std::end(p::kProgramFolders), part) != std::end(p::kProgramFolders))
      return true;
    if (part.size() > p::kAppSuffix.size() && platform::ends_with(part, p::kAppSuffix)) return true;
    if (part == p::kAppResources && i + 1 < parts.size() &&
        std::find(std::begin(p::kAppResourceFolders), std::end(p::kAppResourceFolders), parts[i + 1]) !=
            std::end(p::kAppResourceFolders))
      return true;
  }
  return holds_run(parts, p::kPerUserPrograms);
}

// The text of `path` up to the end of the component `part`, a view into
// `source`, the tail of `path` that the patterns see.
std::string_view through(std::string_view path, std::string_view source, std::string_view part) {
  const size_t offset = path.size() - source.size();
  return path.substr(0, offset + static_cast<size_t>(part.data() - source.data()) + part.size());
}

// Whether the entry `name` of `dirfd` is of the type; links are not followed.
bool is_at(int dirfd, std::string_view name, platform::EntryType type) {
  const auto meta = platform::read_metadata_at(dirfd, std::string(name).c_str(), false);
  return meta && meta->type == type;
}


// Reads up to `max_names` names of the folder `dirfd` (held, not closed
// here) and hands each with its listed type to `visit` until it answers true.
template <typename Visit>
bool any_listed(int dirfd, size_t max_names, Visit&& visit) {
  const int listing_fd = platform::open_dir_at(dirfd, ".", false);
  if (listing_fd < 0) return false;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return false;
  }
  bool found = false;
  for (size_t names = 0; !found && names < max_names;) {
    const struct dirent* e = ::readdir(listing);
    if (e == nullptr) break;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    ++names;
    found = visit(e);
  }
  ::closedir(listing);
  return found;
}

// Whether the DerivedData folder `dirfd` holds Xcode's module cache with
// what Xcode writes there: its stamps, or compiled modules in a folder of
// the cache (a few dozen folders and a few hundred names each are looked
// at). An empty folder of that name is no mark.
bool holds_compiled_modules(int dirfd) {
  namespace p = pattern;
  constexpr size_t kMaxFolders = 64;
  constexpr size_t kMaxNames = 256;
  const platform::UniqueFd cache(platform::open_dir_at(dirfd, std::string(p::kXcodeModuleCache).c_str(), false));
  if (cache.get() < 0) return false;
  for (std::string_view stamp : p::kXcodeModuleCacheStamps)
    if (is_at(cache.get(), stamp, platform::EntryType::File)) return true;
  const auto is_module = [&](int at, const struct dirent* e) {
    const std::string_view name(e->d_name);
    return name.size() > p::kXcodeModuleSuffix.size() && platform::ends_with(name, p::kXcodeModuleSuffix) &&
           is_at(at, name, platform::EntryType::File);
  };
  size_t folders = 0;
  return any_listed(cache.get(), kMaxNames, [&](const struct dirent* e) {
    if (is_module(cache.get(), e)) return true;
    if ((e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) || folders >= kMaxFolders) return false;
    const platform::UniqueFd inner(platform::open_dir_at(cache.get(), e->d_name, false));
    if (inner.get() < 0) return false;
    ++folders;
    return any_listed(inner.get(), kMaxNames, [&](const struct dirent* f) { return is_module(inner.get(), f); });
  });
}

// Whether the DerivedData folder at `folder` has Xcode's own layout: its
// module cache, or a project's folder holding the info.plist that names the
// workspace beside a Build or Index folder. Every child of every drilled
// folder below asks again, so the look is bounded: Xcode's module cache
// answers at once, and a few dozen projects among the first few hundred
// names tell the rest.
bool has_xcode_layout(std::string_view folder) {
  namespace p = pattern;
  constexpr size_t kMaxNames = 512;
  constexpr size_t kMaxProjects = 64;
  const platform::UniqueFd dir(platform::open_dir_at(AT_FDCWD, std::string(folder).c_str(), false));
  if (dir.get() < 0) return false;
  if (holds_compiled_modules(dir.get())) return true;
  // The listing reads through a handle of its own; `dir` stays for the look inside.
  const int listing_fd = platform::open_dir_at(dir.get(), ".", false);
  if (listing_fd < 0) return false;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return false;
  }
  bool found = false;
  size_t names = 0, projects = 0;
  while (!found && names < kMaxNames && projects < kMaxProjects) {
    const struct dirent* e = ::readdir(listing);
    if (e == nullptr) break;
    ++names;
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
    const platform::UniqueFd project(platform::open_dir_at(dir.get(), e->d_name, false));
    if (project.get() < 0) continue;
    ++projects;
    const bool built = std::any_of(std::begin(p::kXcodeProjectFolders), std::end(p::kXcodeProjectFolders),
                                   [&](std::string_view f) { return is_at(project.get(), f, platform::EntryType::Dir); });
    found = built && file_names(project.get(), p::kXcodeProjectInfo, p::kXcodeWorkspaceKey);
  }
  ::closedir(listing);
  return found;
}

// Whether `text` holds the lower-case ASCII `needle` in any letter case: a
// cheap first look before the folder names are lower-cased one by one (no
// other character lower-cases to these letters).
bool holds_ascii_any_case(std::string_view text, std::string_view needle) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// Whether the outermost DerivedData folder of `source` has Xcode's layout.
bool xcode_layout_of(std::string_view path, std::string_view source) {
  if (!holds_ascii_any_case(source, pattern::kDerivedData)) return false;
  for (std::string_view part : components(source)) {
    if (platform::to_lower(part) != pattern::kDerivedData) continue;
    return has_xcode_layout(through(path, source, part));
  }
  return false;
}

// Whether a Gradle project's build file lies beside the ".gradle" folder at
// `folder`.
bool gradle_project_beside(std::string_view folder) {
  const std::filesystem::path beside = std::filesystem::path(folder).parent_path();
  return std::any_of(std::begin(pattern::kGradleProjectFiles), std::end(pattern::kGradleProjectFiles),
                     [&](std::string_view file) {
                       const auto meta = platform::read_metadata(beside / file, /*follow=*/true);
                       return meta && meta->type != platform::EntryType::Dir;
                     });
}

// The child, as written, of the outermost ".gradle" folder of `source` that
// has no Gradle project beside it; "" when the entry is that folder. None
// when every ".gradle" folder on the way is a project's, or there is none.
std::optional<std::string> gradle_home_child_of(std::string_view path, std::string_view source) {
  const std::string_view gradle = pattern::kGradle.substr(1, pattern::kGradle.size() - 2);
  if (!holds_ascii_any_case(source, gradle)) return std::nullopt;
  const std::vector<std::string_view> parts = components(source);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (platform::to_lower(parts[i]) != gradle) continue;
    const std::string_view folder = through(path, source, parts[i]);
    const bool project = gradle_project_beside(folder);
    if (!project) return i + 1 < parts.size() ? std::string(parts[i + 1]) : std::string();
  }
  return std::nullopt;
}

// Whether a name of a project's ".gradle" folder is one Gradle makes there.
bool gradle_makes_in_project(std::string_view name) {
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') return true;
  return std::find(std::begin(pattern::kGradleProjectCacheNames), std::end(pattern::kGradleProjectCacheNames), name) !=
         std::end(pattern::kGradleProjectCacheNames);
}

// Whether the entry is, or lies in, something Gradle does not make in the
// outermost ".gradle" folder of `source` when that folder is a project's
// (its build files beside it); for that folder itself, whether it holds such
// a thing (or more names than are looked at). A Gradle home has its own rule.
bool gradle_project_foreign_of(std::string_view path, std::string_view source) {
  const std::string_view gradle = pattern::kGradle.substr(1, pattern::kGradle.size() - 2);
  if (!holds_ascii_any_case(source, gradle)) return false;
  const std::vector<std::string_view> parts = components(source);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (platform::to_lower(parts[i]) != gradle) continue;
    const std::string_view folder = through(path, source, parts[i]);
    const bool project = gradle_project_beside(folder);
    if (!project) return false;
    if (i + 1 < parts.size()) return !gradle_makes_in_project(parts[i + 1]);
    const platform::UniqueFd dir(platform::open_dir_at(AT_FDCWD, std::string(folder).c_str(), true));
    if (dir.get() < 0) return true;
    size_t names = 0;
    return any_listed(dir.get(), pattern::kGradleProjectMaxNames + 1, [&](const struct dirent* e) {
      return ++names > pattern::kGradleProjectMaxNames || !gradle_makes_in_project(e->d_name);
    });
  }
  return false;
}

// Whether the text below the outermost npm cache folder (".npm") of the
// lower-cased text begins with a name npm writes there.
bool in_npms_own_cache(std::string_view text_lower) {
  const std::vector<std::string_view> parts = components(text_lower);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] != ".npm") continue;
    const std::string_view child = parts[i + 1];
    return child.front() == pattern::kNpmOwnPrefix ||
           std::find(std::begin(pattern::kNpmOwnFiles), std::end(pattern::kNpmOwnFiles), child) !=
               std::end(pattern::kNpmOwnFiles);
  }
  return false;
}

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Whether some line of the lower-cased text that is not a comment holds
// `needle` with a value after it.
bool line_sets(std::string_view text, std::string_view needle) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '!') continue;
    const size_t hit = line.find(needle);
    if (hit == std::string_view::npos) continue;
    std::string_view rest = line.substr(hit + needle.size());
    // The rest of the key, then the separator: what follows is the value.
    const size_t value = rest.find_first_of("=: \t");
    if (value == std::string_view::npos) continue;
    rest.remove_prefix(value);
    if (rest.find_first_not_of("=: \t\r\"'") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_credential_file(int dirfd, const char* at_name, std::string_view name) {
  namespace p = pattern;
  const p::CredentialFile* kind = nullptr;
  for (const p::CredentialFile& file : p::kCredentialFiles)
    if (ascii_iequals(name, file.name)) kind = &file;
  bool key_store = false;
  if (!kind) {
    for (std::string_view suffix : p::kKeyStoreSuffixes)
      key_store = key_store || (name.size() > suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix));
    if (!key_store) return false;
  }
  constexpr size_t kMaxRead = 256 * 1024;
  const auto head = read_head(dirfd, at_name, key_store ? 4 : kMaxRead);
  if (!head) return false;
  if (key_store) {
    return std::any_of(std::begin(p::kKeyStoreMagics), std::end(p::kKeyStoreMagics), [&](const unsigned char* magic) {
      return head->size() >= 4 && std::equal(magic, magic + 4, head->begin(),
                                             [](unsigned char m, char c) { return m == static_cast<unsigned char>(c); });
    });
  }
  std::string lowered(*head);
  for (char& ch : lowered) ch = ascii_lower(ch);
  for (std::string_view needle : kind->holds) {
    if (needle.empty()) continue;
    // git's stored credentials are whole URLs, one a line.
    if (needle == "://" ? lowered.find(needle) != std::string::npos : line_sets(lowered, needle)) return true;
  }
  return false;
}

namespace {

// Whether the lower-cased text holds Xcode's own place for its build folder.
bool at_xcodes_place(std::string_view text_lower) { return holds_run(lower_components(text_lower), pattern::kXcodePlace); }

}  // namespace

std::optional<std::string> text_below(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == kSeparator) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  // Everything lies below the root, and all of it counts.
  if (base.size() == 1 && base.front() == kSeparator) {
    return path.empty() || path.front() != kSeparator ? std::nullopt : std::optional<std::string>(path);
  }
  if (path.size() <= base.size() || !platform::starts_with(path, base) || path[base.size()] != kSeparator) {
    return std::nullopt;
  }
  return std::string(path.substr(base.size()));
}

bool is_own_place(std::string_view category) {
  namespace k = category;
  return category == k::kDesktop || category == k::kDocuments || category == k::kDownloads ||
         category == k::kMusic || category == k::kVideos;
}

bool pattern_holds(std::string_view text_lower, std::string_view pattern, bool own_place) {
  if (!own_place) return text_lower.find(pattern) != std::string_view::npos;
  for (const pattern::ToolFolder& tool : pattern::kToolFolders) {
    if (tool.pattern != pattern) continue;
    const auto names = components(tool.names);
    const auto parts = components(text_lower);
    // "/.build/" names what lies below a .build folder, never the folder.
    const size_t below = !pattern.empty() && pattern.back() == '/' ? 1 : 0;
    for (size_t at = 0; at + names.size() + below <= parts.size(); ++at) {
      if (std::equal(names.begin(), names.end(), parts.begin() + static_cast<std::ptrdiff_t>(at))) return true;
    }
    return false;
  }
  return false;
}

bool entry_pattern_holds(const EntryInfo& entry, std::string_view text_lower, std::string_view pattern,
                         bool own_place) {
  if (!pattern_holds(text_lower, pattern, own_place)) return false;
  // A folder named node_modules is npm's only where npm can rebuild it:
  // elsewhere it may be all there is, or what an application runs on.
  if (pattern == pattern::kNodeModules) return entry.npm_project && !inside_installed_application(entry.path);
  // The user's own places are never where Xcode keeps its build folder.
  if (pattern == pattern::kDerivedData) return entry.xcode_layout || (!own_place && at_xcodes_place(text_lower));
  // A folder named .npm is npm's cache only in what npm writes there.
  if (pattern == pattern::kDotNpm) return in_npms_own_cache(text_lower);
  return true;
}

std::string pattern_text(const EntryInfo& entry) { return platform::to_lower(entry.below ? *entry.below : entry.path); }

bool any_line_contains(const std::vector<std::string>& lines, std::string_view pattern) {
  const std::string lowered = platform::to_lower(pattern);
  for (const std::string& line : lines) {
    if (line.find(lowered) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::uint64_t> age_in_days(const std::filesystem::path& path) {
  const auto meta = platform::read_metadata(path, /*follow=*/true);
  if (!meta) return std::nullopt;
  return platform::whole_days_since(meta->accessed, platform::now());
}

bool has_git_dir(const std::filesystem::path& path) {
  return platform::read_metadata(path / pattern::kGitDir, /*follow=*/true).has_value();
}

bool is_bare_repository(const std::filesystem::path& path) {
  const auto head = platform::read_metadata(path / "HEAD", /*follow=*/true);
  const auto objects = platform::read_metadata(path / "objects", /*follow=*/true);
  const auto refs = platform::read_metadata(path / "refs", /*follow=*/true);
  return head && head->type == platform::EntryType::File && objects && objects->type == platform::EntryType::Dir &&
         refs && refs->type == platform::EntryType::Dir;
}

std::string running_app_key(std::string_view name_lower) {
  return replace_char(remove_all(name_lower, pattern::kComPrefix), '.', ' ');
}

std::string friendly_app_name(std::string_view name) {
  if (platform::starts_with(name, pattern::kComPrefix) || platform::starts_with(name, pattern::kOrgPrefix) ||
      platform::starts_with(name, pattern::kIoPrefix)) {
    const std::string_view last = name.substr(name.rfind('.') + 1);
    if (!last.empty()) return upper_first(last);
  }
  std::string out = replace_char(std::string(name), '-', ' ');
  out = replace_char(std::move(out), '_', ' ');
  out = remove_all(out, pattern::kAppSuffix);
  out = remove_all(out, pattern::kSavedStateSuffix);
  if (out.empty()) return std::string(name);
  return out;
}

std::string entry_name(const std::filesystem::path& path) {
  // The last real component: a trailing separator or "." does not count, and
  // a path ending in ".." (or a root) has no name.
  std::filesystem::path last;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return {};
  return platform::path_text(last);
}

EntryInfo read_entry_info(const std::filesystem::path& path, std::string_view pattern_base) {
  EntryInfo info;
  info.path = platform::path_text(path);
  info.name = entry_name(path);
  info.below = text_below(info.path, pattern_base);
  const std::string_view source = info.below ? std::string_view(*info.below) : std::string_view(info.path);
  info.npm_project = npm_project_beside(info.path, source);
  info.xcode_layout = xcode_layout_of(info.path, source);
  info.gradle_home_child = gradle_home_child_of(info.path, source);
  info.gradle_project_foreign = gradle_project_foreign_of(info.path, source);
  // One metadata read serves the access age and a file's change age.
  const auto meta = platform::read_metadata(path, /*follow=*/true);
  if (meta) {
    const auto now = platform::now();
    info.access_age_days = platform::whole_days_since(meta->accessed, now);
    // A folder's own write time only tells when its listing changed; its
    // change age comes from the walk of what it holds.
    if (meta->type != platform::EntryType::Dir) {
      info.change_age_days = days_since_or_now(meta->modified);
      info.holds_credentials = is_credential_file(AT_FDCWD, path.c_str(), info.name);
    }
  }
  info.has_git_dir = has_git_dir(path);
  info.bare_repository =
      !info.has_git_dir && meta && meta->type == platform::EntryType::Dir && is_bare_repository(path);
  return info;
}

std::uint64_t days_since_or_now(std::chrono::system_clock::time_point then) {
  return platform::whole_days_since(then, platform::now()).value_or(0);
}

std::uint64_t use_age(const EntryInfo& entry) {
  const std::uint64_t own = entry.access_age_days.value_or(0);
  return entry.inside_use_days ? std::min(own, *entry.inside_use_days) : own;
}

std::optional<std::uint64_t> shown_access_age(const EntryInfo& entry) {
  if (!entry.access_age_days && !entry.inside_use_days) return std::nullopt;
  return use_age(entry);
}

GitAnswer git_answer(const EntryInfo& entry, const DirFacts* dir_facts) {
  GitAnswer answer = dir_facts ? GitAnswer{dir_facts->git_dirty,
                                           dir_facts->git_unanswered,
                                           dir_facts->git_on_remote,
                                           dir_facts->has_git || dir_facts->git_repository,
                                           dir_facts->git_other_vcs,
                                           dir_facts->walk_unreached,
                                           dir_facts->loose_files,
                                           dir_facts->git_unchecked,
                                           dir_facts->git_repositories_met}
                               : entry.git.value_or(GitAnswer{});
  // Whatever remotes a bare repository names, they count only where git was
  // asked about them, as the walk of the entry asks.
  const bool asked = answer.repository;
  answer.repository = answer.repository || entry.has_git_dir || entry.bare_repository;
  if (entry.bare_repository && !asked) answer.on_remote = false;
  return answer;
}

std::optional<std::uint64_t> change_age(const EntryInfo& entry, const DirFacts* dir_facts) {
  return dir_facts ? dir_facts->days_since_newest_change : entry.change_age_days;
}

void apply_explanation(ScanItem& item, const SafetyExplanation& record) {
  item.safety = record.safety;
  item.safety_score = record.safety_score;
  item.description = record.description;
  item.impact = record.impact;
  item.recovery_method = record.recovery_method;
  item.owner = record.owner;
  item.verdict = record.verdict;
  item.verdict_reason = record.verdict_reason;
  item.depends_on = record.depends_on;
  item.clean_command = record.clean_command;
  item.recommendation = record.recommendation;
  item.action_label = record.action_label;
  item.risk_level = record.risk_level;
  item.time_to_rebuild = record.time_to_rebuild;
  item.side_effects = record.side_effects;
  item.why_here = record.why_here;
  item.reasoning = record.reasoning;
  item.confidence = record.confidence;
  item.evidence = record.evidence;
  item.why_recommended = record.why_recommended;
  item.what_if_wrong = record.what_if_wrong;
}

}  // namespace quorvane::scanner
