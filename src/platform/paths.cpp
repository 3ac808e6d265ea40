/*
 * Maps Windows-form paths onto this platform's root, turns paths into UTF-8 text for display, and
 * maps that text back to real entries. entry_named_by walks the text one name at a time. For each
 * name holding U+FFFD, it lists the folder built so far and puts in the one real name that shows
 * as that text.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <vector>

#include "platform/text.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

fs::path drive_root() { return fs::path("/"); }

fs::path join_windows_relative(const fs::path& base, std::string_view rel) {
  fs::path out = base;
  size_t start = 0;
  // Empty parts are skipped, so doubled, leading or trailing backslashes add no component:
  // "AppData\\Local\" gives base/"AppData"/"Local".
  while (start <= rel.size()) {
    size_t pos = rel.find('\\', start);
    std::string_view part = rel.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (!part.empty()) out /= fs::path(std::string(part));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

fs::path map_windows_absolute(std::string_view windows_path) {
  std::string_view rest = windows_path;
  // Only a colon in second place marks a drive, so "C:\Windows" loses "C:" but a name like
  // "Windows" is kept whole.
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  return join_windows_relative(drive_root(), rest);
}

std::string path_text(const fs::path& p) { return sanitize_utf8(p.native()); }

std::string file_name_text(const fs::path& p) { return sanitize_utf8(p.filename().native()); }

std::optional<std::string_view> not_absolute_reason(std::string_view text) {
  if (!fs::path(text).is_absolute()) return "the path is not absolute";
  return std::nullopt;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The names in `folder` that show as `shown` (at most the first two: one
// more than an answer needs).
std::vector<std::string> names_showing_as(const fs::path& folder, const std::string& shown) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (sanitize_utf8(name) == shown) {
      out.emplace_back(name);
      // Two matches are enough to refuse, so the rest of the folder is not read.
      if (out.size() > 1) break;
    }
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<fs::path> entry_named_by(const std::string& text) {
  // Cheap for the usual path: only a name holding U+FFFD can stand for
  // another entry than its own text.
  if (text.find(kReplacement) == std::string::npos) return fs::path(text);
  std::string resolved;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    const std::string name = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string real = name;
    if (name.find(kReplacement) != std::string::npos) {
      // A first name in a relative text is looked up in the working folder. The trailing '/' is
      // trimmed, except from a lone "/".
      std::string folder_text = resolved.empty() ? std::string(".") : resolved;
      while (folder_text.size() > 1 && folder_text.back() == '/') folder_text.pop_back();
      const fs::path folder(folder_text);
      const std::vector<std::string> matches = names_showing_as(folder, name);
      if (matches.size() > 1) {
        return Err{text + " names more than one entry: several entries in " + path_text(folder) + " show as \"" +
                   name + "\"; rename them so that each name is valid text"};
      }
      // With no match, the name stays as written.
      if (matches.size() == 1) real = matches.front();
    }
    resolved += real;
    if (slash == std::string::npos) break;
    resolved += '/';
    start = slash + 1;
  }
  return fs::path(resolved);
}

}  // namespace quorvane::platform
