#pragma once
// Runs a piece of a test as an ordinary user: the tests run as root here,
// and root passes every permission check, so what an ordinary user meets (a
// folder of their own without write permission) is only seen with another
// user id. The piece runs in a forked child under a user and group id that no
// account uses, on files the test gave that id.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>

namespace quorvane::testing {

// An id no account of this machine has.
inline constexpr uid_t kSpareUid = 61'729;
inline constexpr gid_t kSpareGid = 61'729;

// Gives the tree at `p` (every entry, links themselves) to the spare user.
inline void give_to_spare_user(const std::filesystem::path& p) {
  (void)::lchown(p.c_str(), kSpareUid, kSpareGid);
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec)) {
    (void)::lchown(e.path().c_str(), kSpareUid, kSpareGid);
  }
}

// Why the test cannot switch users here, or "" when it can (as root).
inline std::string spare_user_unavailable() { return ::geteuid() == 0 ? "" : "the tests do not run as root"; }

// Runs `piece` as the spare user and answers what it answered: "" for
// success, else what went wrong (or how the child ended).
inline std::string run_as_spare_user(const std::function<std::string()>& piece) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    std::string said;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kSpareGid) != 0 || ::setuid(kSpareUid) != 0) {
      said = "cannot become the spare user";
    } else {
      said = piece();
    }
    size_t done = 0;
    while (done < said.size()) {
      const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + said;
  return said;
}

}  // namespace quorvane::testing
