#pragma once
// Where a repository's commits are.
//
// A commit counts as kept elsewhere only where git shows it on a remote
// whose every URL names a place outside the scanned entry (removing the
// entry removes a copy kept inside it) and outside the home (a copy beside
// the project goes with the home's disk): nothing is stashed, and no commit
// any ref reaches is missing from the refs such a remote's fetch wrote (its
// remote-tracking refs, a tag a single-tag clone fetched, a bare mirror's
// refs), or the remote-tracking refs of no configured remote (an anonymous
// fetch, as cargo makes). No upstream is needed. A remote that is a
// repository on this machine counts where its own commits are elsewhere,
// followed a few steps.
#include <filesystem>
#include <string>

namespace quorvane::scanner {

// What a copy must lie outside of, both canonical: the scanned entry, and
// the home.
struct RemoteBounds {
  std::filesystem::path within;
  std::filesystem::path home;
  // A git folder asked by itself, with no work tree to be asked from: git
  // is pointed at it. Empty: the folder's own repository.
  std::string git_dir{};
};

// Whether `inner` is `outer` or lies below it (both canonical).
bool lies_in(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether git shows every commit of the repository whose work tree is
// `folder` on a remote outside `bounds`. Run only once the repository has
// passed the checks of git_status.h.
bool everything_on_a_remote(const std::filesystem::path& folder, const RemoteBounds& bounds);

}  // namespace quorvane::scanner
