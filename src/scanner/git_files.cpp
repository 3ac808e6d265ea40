#include "scanner/git_files.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

namespace {

enum class Kind { Absent, Plain, Folder, Special };

// By what `rel` below `base` (a folder that answered) leads to, as git's
// open would follow it. A link on the way, or the entry itself as a link,
// may lead onto a share that stopped answering, where every read waits for
// good: what a link leads to is read only once a bounded look at it came
// back, and one that did not is taken as a place git would wait on.
Kind kind_of(const fs::path& base, const fs::path& rel) {
  fs::path at = base;
  bool linked = false;
  for (const fs::path& part : rel) {
    at /= part;
    if (linked) continue;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return Kind::Absent;  // git finds none, or fails on it by itself
    linked = S_ISLNK(st.st_mode);
  }
  if (linked && !platform::place_answers(at.native())) return Kind::Special;
  struct stat st;
  if (::stat(at.c_str(), &st) != 0) return Kind::Absent;
  if (S_ISREG(st.st_mode)) return Kind::Plain;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return Kind::Special;
}

// A folder git reads that lies outside the work tree (a linked worktree's
// git folder, the common one, the user's own): looked at within the bound
// before anything in it is.
bool answers(const fs::path& folder) { return platform::place_answers(folder.native()); }

// The first line of a small plain file (".git" as a file, "commondir"),
// read through a handle that cannot wait: none when it is not plain.
std::optional<std::string> first_line(const fs::path& p) {
  platform::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string line(buf, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// None of `names` in `dir` is special.
bool none_special(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (kind_of(dir, name) == Kind::Special) return false;
  return true;
}

// git reads the branch HEAD names as a loose ref in the git folder and in
// the common one: a pipe there holds it until the program limit.
bool branch_ref_plain(const fs::path& git_dir, const std::optional<fs::path>& common_dir) {
  if (kind_of(git_dir, "HEAD") != Kind::Plain) return true;
  auto head = first_line(git_dir / "HEAD");
  if (!head || !platform::starts_with(*head, "ref: ")) return true;
  const fs::path ref(head->substr(5));
  if (ref.is_absolute()) return true;
  for (const fs::path& part : ref)
    if (part == ".." || part == ".") return true;  // git refuses such a name by itself
  if (kind_of(git_dir, ref) == Kind::Special) return false;
  return !common_dir || kind_of(*common_dir, ref) != Kind::Special;
}

bool stallable_mount_below(const fs::path& folder);

bool git_folder_plain(const fs::path& git_dir) {
  if (stallable_mount_below(git_dir)) return false;
  if (!none_special(git_dir, {"config", "config.worktree", "HEAD", "commondir", "gitdir", "index", "packed-refs",
                              "shallow", "info/exclude", "info/attributes", "info/grafts", "info/sparse-checkout",
                              "objects/info/alternates"})) {
    return false;
  }
  if (kind_of(git_dir, "commondir") != Kind::Plain) return branch_ref_plain(git_dir, std::nullopt);
  auto common = first_line(git_dir / "commondir");
  if (!common || common->empty()) return branch_ref_plain(git_dir, std::nullopt);
  const fs::path common_dir = fs::path(*common).is_absolute() ? fs::path(*common) : git_dir / *common;
  if (!answers(common_dir) || stallable_mount_below(common_dir)) return false;
  return none_special(common_dir, {"config", "packed-refs", "shallow", "info/exclude", "info/attributes",
                                   "info/grafts", "info/sparse-checkout", "objects/info/alternates"}) &&
         branch_ref_plain(git_dir, common_dir);
}

// The user's own configuration, where git looks for it.
bool own_configuration_plain() {
  const char* home = std::getenv("HOME");
  if (home && *home && (!answers(home) || !none_special(home, {".gitconfig", ".config/git/config", ".config/git/ignore",
                                            ".config/git/attributes"}))) {
    return false;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return !(xdg && *xdg && (!answers(xdg) || !none_special(xdg, {"git/config", "git/ignore", "git/attributes"})));
}

bool git_files_are_plain(const fs::path& folder) {
  if (!none_special(folder, {".gitignore", ".gitattributes", ".gitmodules"})) return false;
  if (!own_configuration_plain()) return false;
  const fs::path dot_git = folder / ".git";
  switch (kind_of(folder, ".git")) {
    case Kind::Absent:
      return true;
    case Kind::Special:
      return false;
    case Kind::Folder:
      return git_folder_plain(dot_git);
    case Kind::Plain:
      break;
  }
  // A linked worktree or a submodule: ".git" names the git folder.
  auto line = first_line(dot_git);
  if (!line || !platform::starts_with(*line, "gitdir: ")) return true;
  const fs::path named(line->substr(8));
  const fs::path git_dir = named.is_absolute() ? named : folder / named;
  if (!answers(git_dir)) return false;
  if (kind_of(git_dir, {}) != Kind::Folder) return true;
  return git_folder_plain(git_dir);
}

// git keeps to no file system: its status lists what is mounted in the work
// tree like any folder, a share that stopped answering too, and it reads
// whatever is mounted in its git folders. The table names those, and their
// kind, without touching them.
bool stallable_mount_below(const fs::path& folder) {
  auto table = platform::MountTable::current();
  if (!table) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return false;
  for (const std::string& rel : table->below(real.native())) {
    std::string at = real.native();
    platform::append_name(at, rel);
    const platform::MountPoint* m = table->at(at);
    if (m && platform::may_stop_answering(m->type)) return true;
  }
  return false;
}

}  // namespace

bool git_may_wait(const fs::path& folder) { return stallable_mount_below(folder) || !git_files_are_plain(folder); }

bool git_dir_may_wait(const fs::path& git_dir) {
  return stallable_mount_below(git_dir) || !own_configuration_plain() || !git_folder_plain(git_dir);
}

}  // namespace quorvane::scanner
