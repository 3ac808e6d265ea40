#pragma once
// Whether a scanned folder's git working tree holds uncommitted changes.
//
// Only a whole answer from git reads as "all committed": a git that is not
// installed or cannot be started, that refused the repository, failed, was
// ended or cut off, warned that it could not read part of the work tree, or
// was not started for want of time, has given no answer, and the folder is
// not called committed. Edits that git is told to hide (entries flagged
// "assume unchanged" or "skip worktree", settings that skip a stat or fold
// case) count as the changes they are.
//
// How git is run, and which repositories it may run in at all, is
// git_run.h's; where the commits are, git_remotes.h's. Submodules are
// repositories of their own: each checked-out one passes the same checks,
// and gives its own status, before git runs in it.
// Linked worktrees of the folder's repository keep their index in its git
// folder: each is asked the same way, and one that cannot be asked (its
// folder gone, or no longer this repository's) leaves no answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fd.h"
#include "platform/walk.h"
#include "scanner/git_run.h"

namespace quorvane::scanner {

enum class GitState {
  Committed,  // git answered in full: nothing uncommitted
  Unknown,    // git gave no whole answer
  Changed,    // git showed uncommitted changes
};

struct GitCheck {
  GitState state = GitState::Unknown;
  // Committed, and a copy of every commit exists outside the scanned entry:
  // no commit that any ref reaches (branches, tags and other refs, the HEAD
  // of every worktree) is missing from the refs that the fetch of a remote
  // outside the entry and the home wrote (git_remotes.h), and no stash; in
  // each checked-out submodule too.
  bool on_remote = false;
};

// git reads the working folder, and reads the files whose index entry no
// longer matches their stat data (after a copy, a restore, a chmod) to
// compare them; each read moves an access time. The classification judges
// a project's use by those times, so one scan must never make the next one
// see it as used today: the access times of a work tree (git's own folders
// aside) are read before git runs and put back after it.
//
// They are written only where they were read: every entry is known by its
// identity and reached again through the held handle of the work tree and
// the walk's held folders, never by a path looked up anew, and nothing on
// another file system or mount below the work tree is read or written.
class AccessTimes {
 public:
  // Past this many entries the rest are left as git leaves them.
  static constexpr std::size_t kMaxKept = 200000;
  // An entry of the work tree (git's own folders left out), before git runs.
  void keep(const platform::Metadata& entry);
  // The entries another stretch of the same walk kept.
  void merge(AccessTimes&& later);
  std::size_t size() const { return count_; }
  // Only once prepared (after the last keep or merge): most walks keep times
  // that are never asked for (git found no repository, or moved nothing),
  // so they are kept as a plain list and looked up by a table made only
  // when a put-back needs one.
  void prepare();
  std::optional<platform::TimePoint> kept_for(const platform::Metadata& entry) const;

 private:
  struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& i) const {
      return std::hash<ino_t>()(i.ino) ^ (std::hash<dev_t>()(i.dev) << 1);
    }
  };
  struct Kept {
    Identity id;
    platform::TimePoint accessed;
  };
  std::vector<std::vector<Kept>> parts_;  // in the order kept and merged
  std::size_t count_ = 0;
  std::unordered_map<Identity, platform::TimePoint, IdentityHash> index_;
};

// Holds a work tree open from before git runs until after it, and then puts
// back the times git moved, when a git run started on this thread meanwhile.
class KeptAccessTimes {
 public:
  // Reads the times itself, by a walk of the folder (a link there followed).
  explicit KeptAccessTimes(const std::filesystem::path& folder);
  // Takes the times a walk of the folder `name` of `dirfd` (full path
  // `path`) already read; `start` is the folder as that walk opened it, and
  // the folder opened now must still be that one. The caller holds no
  // handle slot when it ends.
  KeptAccessTimes(int dirfd, const char* name, bool follow, const std::string& path, const platform::Metadata& start,
                  AccessTimes times);
  ~KeptAccessTimes();
  KeptAccessTimes(const KeptAccessTimes&) = delete;
  KeptAccessTimes& operator=(const KeptAccessTimes&) = delete;
  // The entries whose times are kept.
  std::size_t kept() const { return times_.size(); }
  // A git run on another thread may have moved them: they are put back.
  void git_may_have_read() { read_elsewhere_ = true; }

 private:
  void open(int dirfd, const char* name, bool follow);
  // Puts back what moved, in one walk on every core: only for times a walk
  // kept, whose owner holds no handle slot while this one ends.
  void put_back_on_pool() const;
  // Every entry below the held folder with its metadata, links themselves
  // included, git's own folders and other mounts left out.
  template <typename Visit>
  void walk(Visit&& visit) const;

  platform::UniqueFd folder_;
  std::string path_;
  std::optional<platform::Metadata> start_;
  AccessTimes times_;
  std::uint64_t runs_before_ = 0;
  bool read_elsewhere_ = false;
  bool on_pool_ = false;
};

// Asks git about the repository whose work tree is `folder` (and about each
// checked-out submodule and each linked worktree of it). `within` is the
// scanned entry that holds the folder: a remote inside it is no copy, since
// removing the entry removes it too; nor is one inside the home. Without
// `keep_times` the caller keeps the work tree's access times (a
// KeptAccessTimes of a folder that holds it).
GitCheck check_git_repository(const std::filesystem::path& folder, const std::filesystem::path& within,
                              bool keep_times = true);
GitCheck check_git_repository(const std::filesystem::path& folder);  // within the folder itself

// Asks git about a git folder the walk found by its layout (a HEAD file
// beside "objects" and "refs") that is no work tree's ".git": a bare
// repository, a git folder renamed or kept beside its work tree, a
// superproject's copy of a submodule's. What it holds is its commits, judged
// as a work tree's are, and where its configuration names a work tree inside
// `within` that is checked out and has no ".git" of its own (which would be
// asked as a repository of its own), that work tree's status too. Its access
// times are kept and put back.
GitCheck check_git_directory(const std::filesystem::path& git_dir, const std::filesystem::path& within);

// False only when check_git_repository says Committed.
bool git_has_uncommitted_changes(const std::filesystem::path& folder);

}  // namespace quorvane::scanner
