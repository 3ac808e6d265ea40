#include "archive/destination.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::archive {

namespace {

// The characters exFAT and FAT (and Windows) allow in no name.
constexpr std::string_view kRefusedAnywhere = "\"*:<>?\\|";

// Tries on the destination, once each, what the project needs of it. Every
// probe is made in the run's own folder and removed again, whatever it left
// (fusefat makes an empty file before it refuses a pipe).
class Probes {
 public:
  explicit Probes(int dir) : dir_(dir) {}

  bool holds_links() {
    if (!links_) {
      links_ = ::symlinkat("quorvane", dir_, kName) == 0;
      drop();
    }
    return *links_;
  }
  bool holds_node(mode_t kind) {
    auto it = nodes_.find(kind);
    if (it == nodes_.end()) {
      it = nodes_.emplace(kind, ::mknodat(dir_, kName, kind | 0600, 0) == 0).first;
      drop();
    }
    return it->second;
  }
  bool keeps_attributes() {
    if (!attributes_) {
      platform::UniqueFd fd(make_file(kName));
      attributes_ = fd.get() >= 0 && ::fsetxattr(fd.get(), "user.quorvane.probe", "1", 1, 0) == 0;
      fd.reset();
      drop();
    }
    return *attributes_;
  }
  bool tells_case_apart() {
    if (!case_) {
      platform::UniqueFd fd(make_file("probe-Case"));
      struct stat st{};
      case_ = fd.get() < 0 || ::fstatat(dir_, "PROBE-cASE", &st, AT_SYMLINK_NOFOLLOW) != 0;
      fd.reset();
      (void)::unlinkat(dir_, "probe-Case", 0);
    }
    return *case_;
  }
  // Whether a name holding `piece` can be made.
  bool allows(const std::string& piece) {
    auto it = pieces_.find(piece);
    if (it == pieces_.end()) {
      const std::string name = std::string(kName) + piece;
      platform::UniqueFd fd(make_file(name.c_str()));
      it = pieces_.emplace(piece, fd.get() >= 0).first;
      fd.reset();
      (void)::unlinkat(dir_, name.c_str(), 0);
    }
    return it->second;
  }
  // Whether a folder renamed there still holds what it held (fusefat's
  // does not): the copy takes the project's name by a rename.
  bool keeps_renamed_folders() {
    bool kept = false;
    if (::mkdirat(dir_, "probe-folder", 0700) == 0) {
      platform::UniqueFd folder(::openat(dir_, "probe-folder", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // An empty file, so that a volume that loses it loses no space with it.
      platform::UniqueFd inside(folder.get() < 0 ? -1 : ::openat(folder.get(), "held", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (inside.get() >= 0 && ::renameat(dir_, "probe-folder", dir_, "probe-renamed") == 0) {
        // By its listing: a look-up by name may be answered from what the
        // kernel remembers of the folder before the rename.
        platform::UniqueFd renamed(::openat(dir_, "probe-renamed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        platform::DirListing listing;
        kept = renamed.get() >= 0 && platform::read_dir_listing(renamed.get(), listing, nullptr) && listing.size() == 1;
      }
    }
    for (const char* name : {"probe-folder", "probe-renamed"}) {
      const std::string held = std::string(name) + "/held";
      (void)::unlinkat(dir_, held.c_str(), 0);
      (void)::unlinkat(dir_, name, AT_REMOVEDIR);
    }
    return kept;
  }
  // How far a modification time given there lies from the one it shows.
  std::int64_t time_tolerance_ns() {
    platform::UniqueFd fd(make_file(kName));
    std::int64_t tolerance = 0;
    const struct timespec given{1'600'000'001, 987'654'321};
    const struct timespec times[2] = {given, given};
    struct stat st{};
    if (fd.get() >= 0 && ::futimens(fd.get(), times) == 0 && ::fstat(fd.get(), &st) == 0) {
      constexpr std::int64_t kSecond = 1'000'000'000;
      std::int64_t off = (static_cast<std::int64_t>(st.st_mtim.tv_sec) - given.tv_sec) * kSecond +
                         (static_cast<std::int64_t>(st.st_mtim.tv_nsec) - given.tv_nsec);
      if (off < 0) off = -off;
      // Hundredths or whole seconds: within one; FAT's even seconds: two. A
      // volume that keeps no times at all is no use to the check, which then
      // finds the copy changed.
      if (off > 0) tolerance = off < kSecond ? kSecond : 2 * kSecond;
    }
    fd.reset();
    drop();
    return tolerance;
  }

 private:
  static constexpr const char* kName = "probe-";
  int make_file(const char* name) {
    return ::openat(dir_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  }
  void drop() { (void)::unlinkat(dir_, kName, 0); }

  int dir_;
  std::optional<bool> links_, attributes_, case_;
  std::map<mode_t, bool> nodes_;
  std::map<std::string, bool> pieces_;
};

// Whether the entry `name` of `dirfd` has extended attributes of the user's
// own (the ones a copy must keep); the system's own are not the project's.
bool has_user_attributes(int dirfd, const char* name) {
  const std::string p = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
  std::vector<char> names(1024);
  ssize_t n = 0;
  for (;;) {
    n = ::llistxattr(p.c_str(), names.data(), names.size());
    if (n >= 0) break;
    if (errno != ERANGE) return false;
    names.resize(names.size() * 4);
  }
  for (ssize_t at = 0; at < n;) {
    const std::string_view key(names.data() + at);
    at += static_cast<ssize_t>(key.size()) + 1;
    if (key.substr(0, 5) == "user.") return true;
  }
  return false;
}

// The first piece of `name` a stick may refuse: a character no such volume
// allows, or, in a name that is not valid text, the name itself.
std::optional<std::string> doubtful_piece(std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || kRefusedAnywhere.find(c) != std::string_view::npos) return std::string(1, c);
  }
  if (platform::sanitize_utf8(name) != name) return std::string(name);
  return std::nullopt;
}

}  // namespace

Result<VolumeRules> check_volume_holds(int project_fd, const std::string& project_path, int probe_fd) {
  Probes probes(probe_fd);
  std::optional<std::string> refusal;
  // Names by folder, folded: two that fold to one are one name there.
  std::map<std::string, std::map<std::string, std::string>> folded;
  const bool by_case = !probes.tells_case_apart();
  const bool attributes = probes.keeps_attributes();
  if (!attributes && has_user_attributes(project_fd, ".")) {
    return Err{platform::sanitize_utf8(project_path) + " has extended attributes, which that volume cannot keep"};
  }
  platform::TreeWalkOptions options;
  options.follow_start = true;
  options.one_file_system = true;
  options.dir_metadata = false;
  platform::walk_tree_below(project_fd, ".", project_path, options, [&](const platform::TreeEntry& e) {
    // What is mounted below stops the copy with its own reason.
    if (e.on_other_mount()) return platform::Visit::SkipChildren;
    const std::string shown = platform::sanitize_utf8(e.path());
    auto refuse = [&](std::string why) {
      refusal = shown + " " + why;
      return platform::Visit::Stop;
    };
    if (e.type == platform::EntryType::Symlink && !probes.holds_links()) {
      return refuse("is a symbolic link, which that volume cannot hold");
    }
    if (e.type == platform::EntryType::Other && e.meta) {
      if (S_ISFIFO(e.meta->mode) && !probes.holds_node(S_IFIFO)) return refuse("is a pipe, which that volume cannot hold");
      if (S_ISSOCK(e.meta->mode) && !probes.holds_node(S_IFSOCK)) {
        return refuse("is a socket, which that volume cannot hold");
      }
    }
    if (auto piece = doubtful_piece(e.name); piece && !probes.allows(*piece)) {
      return refuse(piece->size() == 1 ? "has a name with a character that volume does not allow"
                                       : "has a name that is not valid text, which that volume cannot hold");
    }
    if (by_case) {
      const std::string folder = e.path().substr(0, e.path().size() - e.name.size());
      auto& names = folded[folder];
      const std::string key = platform::to_lower(platform::sanitize_utf8(e.name));
      if (auto it = names.find(key); it != names.end()) {
        return refuse("and " + platform::sanitize_utf8(folder + it->second) +
                      " differ only in upper and lower case, which that volume does not tell apart");
      }
      names.emplace(key, std::string(e.name));
    }
    if (!attributes && has_user_attributes(e.dirfd, e.at_name())) {
      return refuse("has extended attributes, which that volume cannot keep");
    }
    return platform::Visit::Continue;
  });
  if (refusal) return Err{*refusal};
  if (!probes.keeps_renamed_folders()) {
    return Err{"that volume loses what a folder holds when the folder is renamed, so the copy could not be put in "
               "place whole"};
  }
  return VolumeRules{probes.time_tolerance_ns()};
}

}  // namespace quorvane::archive
