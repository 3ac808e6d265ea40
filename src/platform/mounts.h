#pragma once
// Where other file systems are mounted, learnt from the process's mount
// table and never from the mounts themselves. A mount whose server stopped
// answering (a network share gone quiet, a FUSE file system whose process
// is stopped) hangs every call that reaches it, a metadata read of its mount
// point included; a walk that keeps to its file system knows the mount points
// below it from the table before it comes to them, and never touches one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

struct MountPoint {
  std::string path;  // where it is mounted: absolute, no trailing separator
  std::string root;  // the folder of its file system that is mounted there ("/" for the whole)
  std::string type;  // the file system's type ("nfs4", "fuse.sshfs", ...); empty when the table gives none
  // The mount's number (the kernel's, as /proc/self/fdinfo also gives it for
  // an open file): unique among the mounts that exist, so a share mounted
  // afresh at the same place has another. 0 when the table gives none.
  unsigned long id = 0;
};

class MountTable {
 public:
  // The mount points of a table in the format of /proc/self/mountinfo, its
  // escapes (\040 for a blank and the like) decoded. "/" itself is left out:
  // every path lies on it.
  static MountTable parse(std::string_view text);
  // The process's table: read once, and again only once the system says it
  // changed. None when it cannot be read (no /proc): callers then learn the
  // mounts from each folder's metadata, as before there was a table.
  static std::shared_ptr<const MountTable> current();

  // The mount at exactly `path` (absolute, without trailing separator).
  const MountPoint* at(std::string_view path) const;
  // The mount points strictly below the folder `path`, each by its path
  // relative to it, in name order.
  std::vector<std::string> below(std::string_view path) const;

 private:
  std::vector<MountPoint> points_;  // by path; of mounts stacked on one place the last
};

// The path the system knows the open file or folder `fd` by (absolute, every
// link resolved), from the kernel's own record: the file system is not asked.
// None when it has none (no /proc, a folder removed meanwhile). A record that
// reads as the system marks a removed entry's is taken only when its place
// holds the entry `fd` holds: a folder may bear such a name.
std::optional<std::string> path_of_open(int fd);

// What the table says of the entry `name` of the open folder `dir_fd`: the
// mount there, or none. `known` is false when the table or the folder's path
// cannot be had, and nothing can be said.
struct MountLookup {
  bool known = false;
  std::optional<MountPoint> mount;
};
MountLookup mount_at(int dir_fd, std::string_view name);

// The mount points directly in the open folder `dir_fd`, by their names,
// from the table. Knows none when the table or the folder's path cannot be
// had.
class MountsIn {
 public:
  explicit MountsIn(int dir_fd);
  bool known() const { return known_; }
  bool holds(std::string_view name) const;

 private:
  bool known_ = false;
  std::vector<std::string> names_;  // in name order
};

// The same for a path: its folders are reached as the path says (links
// followed), its last name is looked up in the table and never touched.
MountLookup mount_at_path(const std::string& path);

}  // namespace quorvane::platform
