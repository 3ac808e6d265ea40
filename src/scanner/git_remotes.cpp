// Where a repository's commits are: whether git shows every one of them on a
// remote whose URL names a place outside the scanned entry and outside the
// home. A copy inside the entry goes with it, a copy inside the home goes
// with the home's disk; this machine reached over the network is no other
// machine. What cannot be read as such a remote counts for nothing.
#include "scanner/git_remotes.h"

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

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


}  // namespace

// Whether git shows every commit of the repository on a remote whose URL
// names a place outside the entry: each local branch follows a branch of
// such a remote that still exists and is not behind it (nothing ahead),
// nothing is stashed, and no commit that any ref reaches (HEAD of every
// worktree, branches, tags, any other ref) is missing from the
// remote-tracking branches of those remotes.
bool everything_on_a_remote(const fs::path& folder, const Scope& scope) {
  const auto run_git = [&](const fs::path& at, std::vector<std::string> command) {
    if (!scope.git_dir.empty()) command.insert(command.begin(), "--git-dir=" + scope.git_dir);
    return scanner::run_git(at, std::move(command));
  };
  const auto remotes = run_git(folder, {"remote", "-v"});
  if (!ran_cleanly(remotes)) return false;
  const std::vector<std::string> outside = remotes_outside(remotes.lines(), folder, scope);
  if (outside.empty()) return false;
  const auto refs = run_git(folder, {"for-each-ref",
                                     "--format=%(refname)%00%(upstream)%00%(upstream:track)%00%(upstream:remotename)",
                                     "refs/heads", "refs/stash"});
  if (!ran_cleanly(refs)) return false;
  for (const std::string& line : refs.lines()) {
    if (line.empty()) continue;
    const size_t a = line.find('\0');
    const size_t b = a == std::string::npos ? a : line.find('\0', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\0', b + 1);
    if (c == std::string::npos) return false;
    const std::string_view name = std::string_view(line).substr(0, a);
    const std::string_view upstream = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string_view track = std::string_view(line).substr(b + 1, c - b - 1);
    const std::string remote = line.substr(c + 1);
    if (!platform::starts_with(name, "refs/heads/")) return false;  // a stash
    if (!platform::starts_with(upstream, "refs/remotes/")) return false;
    if (std::find(outside.begin(), outside.end(), remote) == outside.end()) return false;
    // "[ahead 2]", "[ahead 1, behind 3]", "[gone]": commits only here, or no
    // upstream left. "[behind 3]" only lacks what the remote has.
    if (!track.empty() && !platform::starts_with(track, "[behind ")) return false;
  }
  std::vector<std::string> only_here = {"rev-list", "-n", "1", "--all", "--not"};
  for (const std::string& name : outside) only_here.push_back("--remotes=" + name);
  const auto found = run_git(folder, only_here);
  return ran_cleanly(found) && platform::trim(found.out).empty();
}

}  // namespace quorvane::scanner
