// Where a repository's commits are: whether git shows every one of them on a
// remote whose URL names a place outside the scanned entry and outside the
// home. A copy inside the entry goes with it, a copy inside the home goes
// with the home's disk; this machine reached over the network is no other
// machine. What cannot be read as such a remote counts for nothing.
#include "scanner/git_remotes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/walk.h"
#include "platform/text.h"
#include "scanner/git_run.h"

namespace quorvane::scanner {

namespace fs = std::filesystem;

bool lies_in(const fs::path& inner, const fs::path& outer) {
  const std::string& in = inner.native();
  const std::string& out = outer.native();
  if (in == out) return true;
  return in.size() > out.size() && platform::starts_with(in, out) && (out.back() == '/' || in[out.size()] == '/');
}

namespace {

using Scope = RemoteBounds;

// "<scheme>://", as git reads a URL.
bool has_scheme(std::string_view url, size_t& scheme_end) {
  scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  for (size_t k = 0; k < scheme_end; ++k) {
    const char c = url[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'))) return false;
  }
  return true;
}

// Whether a host name, as a URL writes it, is this machine: the loopback
// names and addresses, and the machine's own name.
bool names_this_machine(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = ascii_lower(host);
  if (lower.empty() || lower == "localhost" || lower == "localhost.localdomain" ||
      platform::ends_with(lower, ".localhost") || lower == "::1" || lower == "0:0:0:0:0:0:0:1" || lower == "0.0.0.0" ||
      lower == "::ffff:127.0.0.1") {
    return true;
  }
  if (platform::starts_with(lower, "127.") && lower.find_first_not_of("0123456789.") == std::string::npos) return true;
  char own[256] = {};
  return ::gethostname(own, sizeof own - 1) == 0 && own[0] != '\0' && lower == ascii_lower(own);
}

// The host of an authority "[user@]host[:port]" ("[v6]" kept whole).
std::string_view authority_host(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Whether a path on this machine, reached through ssh, lies outside the
// entry and the home. A path from the login's home ("~", "~user", or a
// relative one in the short form) is in a home: no copy outside it.
bool ssh_path_outside(std::string_view path, const Scope& scope) {
  if (path.empty() || path.front() != '/' || (path.size() > 1 && path[1] == '~')) return false;
  std::error_code ec;
  const fs::path at = fs::weakly_canonical(fs::path(std::string{path}), ec);
  return !ec && !lies_in(at, scope.within) && !lies_in(at, scope.home);
}

// Whether a remote's URL, as git resolved it, names a place outside the
// scanned entry: another machine, or a path that lies neither in the entry
// (removing the entry would remove a copy kept inside it) nor in the home (a
// copy beside the project, in Downloads or a backup folder, goes with the
// home's disk and may be cleaned as one more old folder). A path outside
// that is not there now (a disk not plugged in) still names a place
// outside; a link that leads back into the entry or the home does not.
// This machine reached through ssh ("localhost:", "ssh://127.0.0.1/...") is
// no other machine: its path is judged as a local one is. A server on this
// machine reached any other way keeps its copy on this machine's disks,
// where none can tell: no copy outside either.
bool url_outside(std::string_view url, const fs::path& folder, const Scope& scope, int helpers = 0) {
  if (url.empty()) return false;
  // "<transport>::<address>": a remote helper reaches the address. git
  // takes only a scheme's characters for its name ("[::1]:path" is none).
  const size_t helper = url.find("::");
  size_t helper_end = 0;
  if (helper != std::string_view::npos && helper > 0 &&
      has_scheme(std::string(url.substr(0, helper)) + "://", helper_end)) {
    return helpers < 2 && url_outside(url.substr(helper + 2), folder, scope, helpers + 1);
  }
  std::string_view path = url;
  size_t scheme_end = 0;
  if (has_scheme(url, scheme_end)) {
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    if (scheme != "file") {
      const std::string_view rest = url.substr(scheme_end + 3);
      const size_t slash = rest.find('/');
      if (!names_this_machine(authority_host(rest.substr(0, slash)))) return true;
      const bool ssh = scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
      return ssh && slash != std::string_view::npos && ssh_path_outside(rest.substr(slash), scope);
    }
    path = url.substr(scheme_end + 3);
  } else {
    // "[user@]host:path", git's short form for another machine; a host in
    // brackets may hold colons of its own.
    const size_t slash = url.find('/');
    const size_t open = url.find('[');
    const size_t close = open != std::string_view::npos && open < slash ? url.find(']', open) : std::string_view::npos;
    const size_t colon = url.find(':', close == std::string_view::npos ? 0 : close);
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      if (!names_this_machine(authority_host(url.substr(0, colon)))) return true;
      return ssh_path_outside(url.substr(colon + 1), scope);
    }
  }
  if (path.empty()) return false;
  fs::path at(std::string{path});
  // git resolves a relative path from the top of the work tree.
  if (at.is_relative()) at = folder / at;
  std::error_code ec;
  at = fs::weakly_canonical(at, ec);
  if (ec) return false;
  return !lies_in(at, scope.within) && !lies_in(at, scope.home);
}

// A partial clone's fetch line ends in its filter ("(fetch) [blob:none]"):
// the line without it.
std::string_view without_filter(std::string_view url) {
  const size_t mark = url.rfind(" (fetch) [");
  if (mark != std::string_view::npos && platform::ends_with(url, "]")) url = url.substr(0, mark + 8);
  return url;
}

// The remotes whose every URL (to fetch from and to push to) names a place
// outside the entry, from what `remote -v` printed: "<name>\t<url> (fetch)"
// and "<name>\t<url> (push)" lines. A remote without a URL, and a line that
// cannot be read (a URL holding a line break), count for nothing.
std::vector<std::string> remotes_outside(const std::vector<std::string>& lines, const fs::path& folder,
                                         const Scope& scope) {
  std::vector<std::string> outside, not_outside;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    std::string_view url = tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
    url = without_filter(url);
    const bool fetch = platform::ends_with(url, " (fetch)");
    const bool push = platform::ends_with(url, " (push)");
    url.remove_suffix(fetch ? 8 : push ? 7 : 0);
    const bool counts = (fetch || push) && url_outside(url, folder, scope);
    std::vector<std::string>& into = counts ? outside : not_outside;
    if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
  }
  std::vector<std::string> out;
  for (const std::string& name : outside) {
    if (std::find(not_outside.begin(), not_outside.end(), name) != not_outside.end()) continue;
    // The name is handed to git as a pattern of remote-tracking refs: only
    // the characters of plain names, and no other remote's refs beneath it.
    if (name.empty() || name.front() == '-' ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+@/") !=
            std::string::npos) {
      continue;
    }
    bool shadows = false;
    for (const std::string& other : not_outside) shadows = shadows || platform::starts_with(other, name + "/");
    if (!shadows) out.push_back(name);
  }
  return out;
}

// A remote whose URL is a repository on this machine, inside the entry or
// the home (a mirror beside the checkouts made from it, as SwiftPM and cargo
// keep them), counts as a copy when that repository's own commits are on a
// remote outside, followed this many steps.
constexpr int kMaxLocalSteps = 3;
// Refs handed to one rev-list; a repository with more is not judged.
constexpr size_t kMaxEvidenceRefs = 8192;

// The folder a remote's URL names on this machine, when it is a plain path
// or a file URL; none for anything else.
std::optional<fs::path> local_path_of(std::string_view url, const fs::path& folder) {
  size_t scheme_end = 0;
  if (has_scheme(url, scheme_end)) {
    if (ascii_lower(url.substr(0, scheme_end)) != "file") return std::nullopt;
    url.remove_prefix(scheme_end + 3);
  } else {
    const size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon < url.find('/')) return std::nullopt;
  }
  if (url.empty()) return std::nullopt;
  fs::path at{std::string(url)};
  if (at.is_relative()) at = folder / at;
  std::error_code ec;
  at = fs::weakly_canonical(at, ec);
  if (ec) return std::nullopt;
  return at;
}

// How git is pointed at a repository: the folder's own found from its work
// tree, a local copy named by its git folder (a bare one is found no other way).
struct Repo {
  fs::path folder;
  std::vector<std::string> git_dir;  // {"--git-dir=<path>"} or empty
  platform::RunResult run(std::vector<std::string> command) const {
    command.insert(command.begin(), git_dir.begin(), git_dir.end());
    return run_git(folder, std::move(command));
  }
};

bool everything_elsewhere(const Repo& repo, const Scope& scope, int steps,
                          const std::vector<std::string>& also = {});

// Whether the repository at `path` on this machine (a remote's URL) keeps
// only commits that are on a remote outside, and among them the commits
// `tips` (what the asking repository last fetched from it: a branch deleted
// there since, or gone with its objects, is no copy): it must be a
// repository whose configuration starts nothing, asked as the folder's own is.
bool local_copy_elsewhere(const fs::path& path, const fs::path& folder, const Scope& scope, int steps,
                          const std::vector<std::string>& tips) {
  std::error_code ec;
  if (steps > kMaxLocalSteps || fs::equivalent(path, folder, ec)) return false;
  const auto head = platform::read_metadata(path / "HEAD", false);
  const auto dot_git = platform::read_metadata(path / ".git", false);
  fs::path git_dir;
  if (head && head->type == platform::EntryType::File) {
    git_dir = path;
  } else if (dot_git && dot_git->type == platform::EntryType::Dir) {
    git_dir = path / ".git";
  } else {
    return false;
  }
  const Repo repo{git_dir, {"--git-dir=" + git_dir.native()}};
  const auto where = repo.run({"rev-parse", "--absolute-git-dir"});
  if (!ran_cleanly(where) || platform::trim(where.out) != fs::canonical(git_dir, ec).native() || ec) return false;
  const auto config = repo.run({"config", "--list", "--show-scope", "--includes", "-z"});
  if (!ran_cleanly(config) || git_config_listing_unsafe(config.out)) return false;
  return everything_elsewhere(repo, scope, steps, tips);
}

// Whether a ref name matches the destination of a fetch refspec: a name, or
// one with a single '*' standing for any part.
bool matches(std::string_view ref, std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return ref == pattern;
  const std::string_view before = pattern.substr(0, star);
  const std::string_view after = pattern.substr(star + 1);
  return ref.size() >= before.size() + after.size() && platform::starts_with(ref, before) &&
         platform::ends_with(ref, after);
}

// Whether git shows every commit of the repository on a remote outside the
// entry and the home (directly, or through a copy on this machine whose own
// commits are): no commit that any ref reaches (HEAD of every worktree,
// branches, tags, any other ref) is missing from the refs such remotes' fetch
// wrote, and nothing is stashed. An upstream is not needed: a branch pushed
// without one, or whose upstream was deleted after a merge, is on the remote
// all the same. The refs a fetch writes are its remote-tracking refs; a tag a
// single-tag clone fetched; in a bare repository (a mirror) whatever its
// refspec names. Remote-tracking refs of no configured remote were written by
// a fetch from an address no longer named (cargo fetches so): what they hold
// came from elsewhere.
//
// `also`: commits (object names) that must be there too, each reached from
// those refs.
bool everything_elsewhere(const Repo& repo, const Scope& scope, int steps, const std::vector<std::string>& also) {
  const auto remotes = repo.run({"remote", "-v"});
  if (!ran_cleanly(remotes)) return false;
  std::vector<std::string> outside = remotes_outside(remotes.lines(), repo.folder, scope);
  std::vector<std::string> configured;
  std::vector<std::pair<std::string, std::optional<fs::path>>> local;  // name, its one local path
  for (const std::string& line : remotes.lines()) {
    const size_t tab = line.find('\t');
    if (line.empty() || tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    std::string_view url = without_filter(std::string_view(line).substr(tab + 1));
    url.remove_suffix(platform::ends_with(url, " (fetch)") ? 8 : platform::ends_with(url, " (push)") ? 7 : 0);
    if (std::find(configured.begin(), configured.end(), name) == configured.end()) configured.push_back(name);
    if (std::find(outside.begin(), outside.end(), name) != outside.end()) continue;
    const auto path = local_path_of(url, repo.folder);
    auto known = std::find_if(local.begin(), local.end(), [&](const auto& l) { return l.first == name; });
    if (known == local.end()) {
      local.emplace_back(name, path);
    } else if (known->second != path) {
      known->second.reset();  // fetched from one place, pushed to another
    }
  }
  std::vector<std::string> through_copy;  // counted for a copy on this machine
  for (const auto& [name, path] : local) {
    if (!path) continue;
    // What this repository keeps from that copy: its remote-tracking refs.
    // (A bare repository's refspec may write other refs from it; those are
    // not counted as that copy's, below, so they are not asked of it.)
    const auto tips = repo.run({"for-each-ref", "--format=%(objectname)", "refs/remotes/" + name + "/"});
    if (!ran_cleanly(tips) || tips.lines().size() > kMaxEvidenceRefs) continue;
    std::vector<std::string> ids;
    for (const std::string& id : tips.lines())
      if (!id.empty()) ids.push_back(id);
    if (local_copy_elsewhere(*path, repo.folder, scope, steps + 1, ids)) {
      outside.push_back(name);
      through_copy.push_back(name);
    }
  }
  const auto bare = repo.run({"rev-parse", "--is-bare-repository"});
  if (!ran_cleanly(bare)) return false;
  const bool is_bare = platform::trim(bare.out) == "true";
  // The destinations of each such remote's fetch that count as its refs.
  std::vector<std::string> patterns;
  for (const std::string& name : outside) {
    patterns.push_back("refs/remotes/" + name + "/*");
    // Of a copy on this machine, only what was asked of it.
    if (std::find(through_copy.begin(), through_copy.end(), name) != through_copy.end()) continue;
    const auto fetch = repo.run({"config", "--get-all", "remote." + name + ".fetch"});
    if (!fetch.started || cut_off(fetch) || (fetch.exit_code != 0 && fetch.exit_code != 1)) return false;
    for (const std::string& line : fetch.lines()) {
      const std::string trimmed = platform::trim(line);
      std::string_view spec = trimmed;
      if (!spec.empty() && spec.front() == '+') spec.remove_prefix(1);
      const size_t colon = spec.find(':');
      if (spec.empty() || spec.front() == '^' || colon == std::string_view::npos) continue;
      const std::string_view dst = spec.substr(colon + 1);
      if (platform::starts_with(dst, "refs/remotes/") || platform::starts_with(dst, "refs/tags/") ||
          (is_bare && platform::starts_with(dst, "refs/"))) {
        patterns.emplace_back(dst);
      }
    }
  }
  const auto refs = repo.run({"for-each-ref", "--format=%(refname)"});
  if (!ran_cleanly(refs)) return false;
  std::vector<std::string> evidence;
  for (const std::string& ref : refs.lines()) {
    if (ref.empty()) continue;
    // A stash keeps its older entries in its log, which no ref reaches.
    if (ref == "refs/stash") return false;
    bool counts = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matches(ref, p); });
    if (!counts && platform::starts_with(ref, "refs/remotes/")) {
      counts = std::none_of(configured.begin(), configured.end(), [&](const std::string& name) {
        return platform::starts_with(ref, "refs/remotes/" + name + "/");
      });
    }
    if (counts) evidence.push_back(ref);
  }
  if (evidence.empty() || evidence.size() > kMaxEvidenceRefs) return false;
  std::vector<std::string> only_here = {"rev-list", "-n", "1", "--all"};
  // An object name this repository does not hold fails the rev-list: no answer.
  for (const std::string& id : also) {
    if (id.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    only_here.push_back(id);
  }
  only_here.push_back("--not");
  only_here.insert(only_here.end(), evidence.begin(), evidence.end());
  // Refs, never paths of the work tree, whatever files are named so.
  only_here.push_back("--");
  const auto found = repo.run(only_here);
  return ran_cleanly(found) && platform::trim(found.out).empty();
}

}  // namespace

bool everything_on_a_remote(const fs::path& folder, const Scope& scope) {
  Repo repo{folder, {}};
  if (!scope.git_dir.empty()) repo.git_dir.push_back("--git-dir=" + scope.git_dir);
  return everything_elsewhere(repo, scope, 0);
}

}  // namespace quorvane::scanner
