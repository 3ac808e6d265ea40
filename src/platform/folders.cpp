#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/reach.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_folder() {
  if (auto h = env("HOME")) {
    fs::path p(*h);
    if (p.is_absolute()) return p;
  }
  struct passwd pw{};
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr && result->pw_dir != nullptr &&
      result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> local_app_data_folder() {
  if (auto x = env("XDG_DATA_HOME")) {
    fs::path p(*x);
    if (p.is_absolute()) return p;
  }
  if (auto h = home_folder()) return *h / ".local" / "share";
  return std::nullopt;
}

fs::path scan_home() {
  if (auto h = home_folder()) return *h;
  return fs::path("/Users/default");
}

namespace {

// The checks of a folder that exists: its own (no link), owned by this user,
// and closed to others (closed here when it is not).
Status check_existing_private_dir(const fs::path& dir, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Err{"Refusing data folder " + dir.string() + ": it is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return Err{"Refusing data folder " + dir.string() + ": it is not a folder"};
  if (st.st_uid != geteuid()) return Err{"Refusing data folder " + dir.string() + ": it belongs to another user"};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Err{"Cannot restrict data folder " + dir.string() + ": " + std::strerror(errno)};
  }
  return ok_status();
}

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err{"Cannot create data folder " + dir.string() + ": " + std::strerror(errno)};
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Err{"Cannot check data folder " + dir.string() + ": " + std::strerror(errno)};
  }
  return check_existing_private_dir(dir, st);
}

Status check_private_dir(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok_status();
    return Err{"Cannot check data folder " + dir.string() + ": " + std::strerror(errno)};
  }
  return check_existing_private_dir(dir, st);
}

Status check_private_file(const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok_status();
    return Err{"Cannot check data file " + file.string() + ": " + std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode)) return Err{"Refusing data file " + file.string() + ": it is a symbolic link"};
  if (!S_ISREG(st.st_mode)) return Err{"Refusing data file " + file.string() + ": it is not a regular file"};
  if (st.st_uid != geteuid()) return Err{"Refusing data file " + file.string() + ": it belongs to another user"};
  // A hard link to a file elsewhere would have the program write through to
  // it, as a symbolic link would.
  if (st.st_nlink > 1) {
    return Err{"Refusing data file " + file.string() + ": it is a hard link (the file has other names)"};
  }
  if ((st.st_mode & 077) != 0 && ::chmod(file.c_str(), st.st_mode & 0700) != 0) {
    return Err{"Cannot restrict data file " + file.string() + ": " + std::strerror(errno)};
  }
  return ok_status();
}

Result<fs::path> data_folder() {
  if (auto h = home_folder()) {
    // Not made here, but one that exists must be ours: what the vault
    // cleans is written through it.
    fs::path dir = *h / ".quorvane";
    // Its check reads it, and the home above it: a share there that stopped
    // answering would hold every command that keeps data.
    if (!place_answers(dir.native())) {
      return Err{"Cannot check data folder " + dir.string() + ": " + silent_place_text(dir.native())};
    }
    if (auto s = check_private_dir(dir); !s) return Err{s.error()};
    return dir;
  }
  fs::path dir = fs::path("/tmp") / ".quorvane";
  if (auto s = ensure_private_dir(dir); !s) return Err{s.error()};
  return dir;
}

}  // namespace quorvane::platform
