#include "platform/paths.h"

#include "platform/text.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

fs::path drive_root() { return fs::path("/"); }

fs::path join_windows_relative(const fs::path& base, std::string_view rel) {
  fs::path out = base;
  size_t start = 0;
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
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  return join_windows_relative(drive_root(), rest);
}

std::string path_text(const fs::path& p) { return sanitize_utf8(p.native()); }

std::string file_name_text(const fs::path& p) { return sanitize_utf8(p.filename().native()); }

}  // namespace quorvane::platform
