#pragma once
// POSIX access lists in tests: set them as setfacl does, take every entry's
// permission bits and lists below a folder, and ask whether another user can
// read a file there.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/as_user.h"

namespace quorvane::testing {

// Sets the access list of `p` (with `inherited`, the list that entries made
// in the folder `p` inherit) from its text, as "u::rwx,u:61729:r-x,g::r-x,m::r-x,o::---".
inline bool set_access_list(const std::filesystem::path& p, const std::string& text, bool inherited = false) {
  acl_t acl = acl_from_text(text.c_str());
  if (!acl) return false;
  const bool ok = acl_set_file(p.c_str(), inherited ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  return ok;
}

// Takes away the list that entries made in the folder `p` inherit.
inline bool clear_inherited_list(const std::filesystem::path& p) {
  return acl_delete_def_file(p.c_str()) == 0 || errno == ENODATA;
}

// What `p` lets others do: its permission bits, its own list ("-" when the
// bits say all) and, for a folder, the list its new entries inherit.
inline std::string access_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::string("missing: ") + std::strerror(errno);
  char bits[8];
  std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  std::string out = bits;
  if (S_ISLNK(st.st_mode)) return out;
  auto text = [](acl_t acl) {
    char* t = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string s = t ? t : "?";
    acl_free(t);
    return s;
  };
  if (acl_t own = acl_get_file(p.c_str(), ACL_TYPE_ACCESS)) {
    mode_t m = 0;
    out += " own " + (acl_equiv_mode(own, &m) == 0 ? std::string("-") : text(own));
    acl_free(own);
  }
  if (S_ISDIR(st.st_mode)) {
    if (acl_t inherited = acl_get_file(p.c_str(), ACL_TYPE_DEFAULT)) {
      out += " inherits " + (acl_entries(inherited) > 0 ? text(inherited) : std::string("-"));
      acl_free(inherited);
    }
  }
  return out;
}

// Every entry at and below `root` ("." for the root itself) with access_of.
inline std::map<std::string, std::string> access_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out{{".", access_of(root)}};
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    out[std::filesystem::relative(e.path(), root).string()] = access_of(e.path());
  }
  return out;
}

// Whether the spare user can open the file `name` of the folder `dir` for
// reading: "reads", or the reason they cannot. Only `dir` itself must let
// them through, not the folders above it.
inline std::string spare_user_opens(const std::filesystem::path& dir, const std::string& name) {
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open the folder: ") + std::strerror(errno);
  std::string said = run_as_spare_user([&]() -> std::string {
    const int f = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) return std::strerror(errno);
    ::close(f);
    return "reads";
  });
  ::close(fd);
  return said;
}

}  // namespace quorvane::testing
