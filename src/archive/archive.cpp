#include "archive/archive.h"

#include "platform/paths.h"
#include "platform/walk.h"
#include "vault/files.h"

namespace quorvane::archive {

namespace fs = std::filesystem;

bool sizes_match(std::uint64_t source, std::uint64_t copy) {
  std::uint64_t diff = source > copy ? source - copy : copy - source;
  return diff <= source / 100;
}

Result<std::string> archive_project(const std::string& source_path, const std::string& destination_dir) {
  const fs::path source = vault::without_trailing_separators(fs::path(source_path));
  const fs::path destination(destination_dir);
  if (!platform::read_metadata(fs::path(source_path), true)) return Err{"Source project does not exist"};
  if (!platform::read_metadata(destination, true)) return Err{"Destination directory does not exist"};

  const fs::path copy = destination / source.filename();
  if (vault::entry_exists(copy)) return Err{"Destination already exists: " + platform::path_text(copy)};
  // A copy inside its own source would copy itself without end.
  std::error_code ec1, ec2;
  fs::path real_source = fs::canonical(source, ec1);
  fs::path real_destination = fs::canonical(destination, ec2);
  if (!ec1 && !ec2 && vault::path_within(real_destination, real_source)) {
    return Err{"Destination directory lies inside the source project"};
  }

  vault::CopyOutcome copied = vault::copy_dir_recursive(source, copy, vault::Links::Follow);
  if (!copied.status) {
    // A partial copy must never pass for an archive.
    if (copied.created_target) (void)vault::remove_entry(copy);
    return Err{copied.status.error()};
  }

  if (!platform::read_metadata(source, true)) return Err{"Verification failed: Source does not exist"};
  if (!platform::read_metadata(copy, true)) return Err{"Verification failed: Destination does not exist"};
  if (!sizes_match(vault::dir_size(source), vault::dir_size(copy))) {
    (void)vault::remove_entry(copy);
    return Err{"Copy verification failed \u2014 sizes don't match. Original untouched."};
  }
  return platform::path_text(copy);
}

std::vector<std::string> list_volumes(const fs::path& root) {
  std::vector<std::string> out;
  if (!platform::read_metadata(root, true)) return out;
  platform::WalkOptions opts;
  opts.max_depth = 1;
  platform::walk(root, opts, [&](const platform::WalkEntry& e) {
    if (e.depth != 1) return platform::Visit::Continue;
    std::string name = platform::file_name_text(e.path);
    if (name == "Macintosh HD" || name == "Macintosh HD - Data") return platform::Visit::Continue;
    out.push_back(platform::path_text(root / e.path.filename()));
    return platform::Visit::Continue;
  });
  return out;
}

}  // namespace quorvane::archive
