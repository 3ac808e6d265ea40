#pragma once
// git opens the files of a repository by name and reads them to their end:
// a pipe there makes it wait for a writer that never comes, and a device
// (a terminal, /dev/zero) for input that never ends, holding the command
// until the program limit. A status also walks the whole work tree, into
// whatever is mounted in it, a share that stopped answering included. A
// repository is handed to git only once every file git reads before and
// during a status is a plain file or absent, and no share is mounted below it.
#include <filesystem>

namespace quorvane::scanner {

// Whether git may wait without end in the work tree `folder`: one of the
// files it reads (its ".git", the git folder and the common one it names,
// the top's ignore, attribute and submodule files, the user's own git
// configuration) is a pipe, a device or a socket, or the mount table names a
// mount below the folder of a kind that may stop answering (a network share,
// a FUSE file system). Nothing is opened that is not known to be a plain
// file first.
bool git_may_wait(const std::filesystem::path& folder);

// The same for a git folder asked by itself (a bare repository, a git folder
// kept under another name or beside its work tree): its own files, the
// common folder it names, the user's configuration, the mounts below it.
bool git_dir_may_wait(const std::filesystem::path& git_dir);

}  // namespace quorvane::scanner
